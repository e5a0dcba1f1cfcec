#pragma once
// A splat scene loaded whole into memory, as records ready to be handed to
// a vertex shader. One record per splat, of one of two kinds:
//
//   float  BaseGaussianData (25)          FullGaussianData (61)
//   0-2    position                       same
//   3      opacity after the logistic     same
//   4      red degree-0 coefficient       same
//   5-7    zero                           red coefficients 1-3
//   8      green degree-0                 same
//   9-11   zero                           green coefficients 1-3
//   12     blue degree-0                  same
//   13-15  zero                           blue coefficients 1-3
//   16-24  3 x 3 covariance, row by row   same
//   25-60  -                              red, green, blue coefficients 4-15
//
// Covariance = R diag(e^s)^2 R^T for the log scales s and the rotation R of
// the normalised quaternion (the identity for a zero quaternion). Built
// once by one thread, then only read; the records are shared-owned.
#include "splat/SpzCloud.h"

#include <array>
#include <cstdint>
#include <memory>

namespace tarnix {

constexpr int kBaseGaussianFloats = 25;
constexpr int kFullGaussianFloats = 61;

struct BaseGaussianData {
    float v[kBaseGaussianFloats];
};
struct FullGaussianData {
    float v[kFullGaussianFloats];
};
static_assert(sizeof(BaseGaussianData) == 100 && sizeof(FullGaussianData) == 244);

// One vertex attribute of a record: byte offset and float count.
struct GaussianAttribute {
    uint32_t offset = 0;
    uint32_t components = 0;
};

class GaussianCloud {
public:
    size_t count = 0;
    bool full = false;             // degree-3 source: FullGaussianData records
    uint32_t stride = sizeof(BaseGaussianData);
    std::shared_ptr<float[]> records;
    // 7 attributes for base records, 16 for full ones; the rest are zero.
    std::array<GaussianAttribute, 16> attributes{};
    int attributeCount = 0;
    // Box of the finite positions (min x, y, z, max x, y, z); inverted when
    // there are none.
    double bounds[6];

    // Builds the records of `source` (whose arrays match its counts).
    static std::shared_ptr<GaussianCloud> fromSpz(const spz::GaussianCloud& source);

    const float* record(size_t i) const { return records.get() + i * (stride / sizeof(float)); }
};

// The covariance of one splat, row by row, from its log scales and its
// rotation quaternion (x, y, z, w).
void splatCovariance(const float logScales[3], const float rotationXyzw[4], float out[9]);

} // namespace tarnix
