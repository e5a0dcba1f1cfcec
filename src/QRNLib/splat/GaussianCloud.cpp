/*
 * Converts a decoded SPZ cloud into a flat array of float records for a vertex shader. It also
 * builds the vertex attribute table and the box of finite positions. splatCovariance turns each
 * splat's log scales and quaternion into its covariance. fromSpz calls it once per splat while
 * writing that splat's record.
 */
#include "splat/GaussianCloud.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace tarnix {

void splatCovariance(const float logScales[3], const float q[4], float out[9])
{
    double x = q[0], y = q[1], z = q[2], w = q[3];
    const double norm = std::sqrt(x * x + y * y + z * z + w * w);
    // A zero, infinite or NaN norm cannot be divided by, so the quaternion falls back to the
    // identity rotation.
    if (norm > 0.0 && std::isfinite(norm)) {
        x /= norm, y /= norm, z /= norm, w /= norm;
    } else {
        x = y = z = 0.0, w = 1.0;
    }
    const double r[3][3] = {
        {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
        {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
        {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)},
    };
    double s2[3];
    // e^(2s) is the square of the scale e^s; for example, log scale 0 gives 1 and ln 2 gives 4.
    for (int k = 0; k < 3; ++k) s2[k] = std::exp(2.0 * static_cast<double>(logScales[k]));
    // Computes R diag(s2) R^T, element (i, j) summed over the three axes, so the result is
    // symmetric.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[3 * i + j] = static_cast<float>(r[i][0] * s2[0] * r[j][0] + r[i][1] * s2[1] * r[j][1] +
                                                r[i][2] * s2[2] * r[j][2]);
}

std::shared_ptr<GaussianCloud> GaussianCloud::fromSpz(const spz::GaussianCloud& source)
{
    auto cloud = std::make_shared<GaussianCloud>();
    // A negative point count is treated as zero.
    const size_t n = static_cast<size_t>(std::max(source.numPoints, 0));
    const int shDim = spz::shCoefficientsForDegree(source.shDegree);
    cloud->count = n;
    cloud->full = source.shDegree == 3;
    const size_t floats = cloud->full ? kFullGaussianFloats : kBaseGaussianFloats;
    cloud->stride = static_cast<uint32_t>(floats * sizeof(float));
    // At least one float is allocated, so `records` is never null even for zero splats; every
    // float of each record is written below.
    cloud->records = std::make_shared_for_overwrite<float[]>(std::max<size_t>(n * floats, 1));

    // Byte offsets: 0 holds position and opacity, 16, 32 and 48 hold the low coefficients per
    // channel, 64, 76 and 88 hold the three covariance rows, and 100 to 228 hold the 36 high
    // coefficients in blocks of four.
    const uint32_t offsets[16] = {0, 16, 32, 48, 64, 76, 88, 100, 116, 132, 148, 164, 180, 196, 212, 228};
    cloud->attributeCount = cloud->full ? 16 : 7;
    for (int a = 0; a < cloud->attributeCount; ++a)
        cloud->attributes[static_cast<size_t>(a)] = {offsets[a], (a >= 4 && a <= 6) ? 3u : 4u};

    double* box = cloud->bounds;
    box[0] = box[1] = box[2] = DBL_MAX;
    box[3] = box[4] = box[5] = -DBL_MAX;
    for (size_t i = 0; i < n; ++i) {
        float* r = cloud->records.get() + i * floats;
        const float* p = &source.positions[3 * i];
        const float* c = &source.colors[3 * i];
        // Coefficient k of a channel sits at 3 * (k - 1) + channel, with channels interleaved;
        // this is only read for degree 3.
        const float* sh = source.sh.data() + 3 * static_cast<size_t>(shDim) * i;
        r[0] = p[0], r[1] = p[1], r[2] = p[2];
        // Logistic of the stored value; for example, 0 gives 0.5.
        r[3] = static_cast<float>(1.0 / (1.0 + std::exp(-static_cast<double>(source.alphas[i]))));
        for (int channel = 0; channel < 3; ++channel) {
            float* low = r + 4 + 4 * channel;  // degree 0 and coefficients 1-3
            low[0] = c[channel];
            // Sources of any degree other than 3 get zeros for coefficients 1 to 3.
            for (int k = 1; k <= 3; ++k) low[k] = cloud->full ? sh[3 * (k - 1) + channel] : 0.0f;
            if (cloud->full) {
                float* high = r + 25 + 12 * channel;  // coefficients 4-15
                for (int k = 4; k <= 15; ++k) high[k - 4] = sh[3 * (k - 1) + channel];
            }
        }
        splatCovariance(&source.scales[3 * i], &source.rotations[4 * i], r + 16);
        // Non-finite positions are still stored in the record but are left out of the box.
        if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))
            for (int k = 0; k < 3; ++k) {
                box[k] = std::min(box[k], static_cast<double>(p[k]));
                box[3 + k] = std::max(box[3 + k], static_cast<double>(p[k]));
            }
    }
    return cloud;
}

} // namespace tarnix
