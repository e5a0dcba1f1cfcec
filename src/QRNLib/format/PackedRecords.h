#pragma once
// The records a loaded node is packed into, as the GPU reads them: a 12-byte
// point record per point and, for a splat node, a 48-byte Gaussian record per
// splat after all the point records. Positions are 16-bit steps of the node's
// quantisation step from the node box minimum.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarnix {

constexpr size_t kPointRecordBytes = 12;
constexpr size_t kGaussianRecordBytes = 48;
constexpr int kRecordsPerPage = 1024;

// One GPU page of a node's records and where that node sits.
struct PageRecord {
    uint32_t physicalPage;
    uint32_t validPoints;  // 1 .. 1024
    float nodeScale;       // the node's quantisation step
    float minX, minY, minZ;  // node box minimum minus the cloud origin
};

// A position already in steps, rounded and clamped to 0 .. 65535 without a
// branch; the comparison order also sends NaN to 0.
inline uint32_t clampStep(float steps)
{
    const float q = steps + 0.5f;
    return static_cast<uint32_t>(q > 0.0f ? (q < 65535.0f ? q : 65535.0f) : 0.0f);
}

// A coordinate relative to the node minimum in steps of the node's
// quantisation step (single precision). `inverseStep` is 1 / step, or 0 for
// a node without extent.
inline uint32_t quantiseScaled(double offset, float inverseStep)
{
    return clampStep(static_cast<float>(offset) * inverseStep);
}

inline float inverseQuantStep(float step) { return step > 0.0f ? 1.0f / step : 0.0f; }

inline uint32_t quantise(double offset, float step) { return quantiseScaled(offset, inverseQuantStep(step)); }

// Writes a point record: position, red, green, blue, intensity, class and
// the selection flag. `out` is 4-byte aligned (records start at multiples of
// 12 in a node's buffer); typed word stores let the packing loops keep their
// counters in registers, which byte stores would force back to memory.
inline void packPointRecord(uint32_t* out, uint32_t x, uint32_t y, uint32_t z, const uint8_t attr[5], bool selected)
{
    out[0] = x | (y << 16);
    out[1] = z | (static_cast<uint32_t>(attr[0]) << 16) | (static_cast<uint32_t>(attr[1]) << 24);
    out[2] = attr[2] | (static_cast<uint32_t>(attr[3]) << 8) | (static_cast<uint32_t>(attr[4]) << 16) |
             (static_cast<uint32_t>(selected ? 1 : 0) << 24);
}

// Writes a Gaussian record from a 56-float splat attribute block, and its
// colour and alpha over bytes 6 to 9 of the matching point record.
void packGaussianRecord(uint32_t* out, uint32_t* pointRecord, uint32_t x, uint32_t y, uint32_t z, const float* attr,
                        bool selected);

// Spherical-harmonics coefficient to its stored nibble, and back.
uint32_t shNibble(float coefficient);
inline float shFromNibble(uint32_t nibble) { return static_cast<float>(nibble) / 8.0f - 1.0f; }

} // namespace tarnix
