/*
 * Packs a splat into the GPU's 48-byte Gaussian record: position words, a covariance built from
 * the splat's log-scales and rotation and stored as half-float pairs, colour and alpha bytes (also
 * copied into the matching point record), and 45 spherical-harmonics coefficients as 4-bit nibbles
 * plus a selection flag.
 */
#include "format/PackedRecords.h"

#include <glm/glm.hpp>
#include <glm/gtc/packing.hpp>
#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cmath>

namespace tarnix {

namespace {

uint8_t clampByte(float v)
{
    const float r = std::round(v);
    // NaN fails this comparison, so NaN and negatives both give 0.
    if (!(r >= 0.0f)) return 0;
    return r >= 255.0f ? 255 : static_cast<uint8_t>(r);
}

uint32_t halves(float lo, float hi)
{
    return glm::packHalf1x16(lo) | (static_cast<uint32_t>(glm::packHalf1x16(hi)) << 16);
}

} // namespace

uint32_t shNibble(float coefficient)
{
    const float q = std::clamp(128.0f + std::round(128.0f * coefficient), 0.0f, 255.0f);
    // std::clamp passes NaN through, so the self-comparison is what catches it.
    if (!(q == q)) return 8;  // NaN reads as no view-dependent colour
    const uint32_t b = static_cast<uint32_t>(q);
    // Rounds to the nearest of 16 levels; coefficient 0 gives q 128, (128 + 8) / 16 = 8, and
    // shFromNibble(8) = 0. Without the cap, 255 would give 16, which needs a fifth bit.
    return b < 248 ? (b + 8) / 16 : 15;
}

void packGaussianRecord(uint32_t* out, uint32_t* pointRecord, uint32_t x, uint32_t y, uint32_t z, const float* attr,
                        bool selected)
{
    out[0] = x | (y << 16);
    out[1] = z;

    // Covariance R S S R^T of the splat's scales and rotation (x, y, z, w).
    glm::quat q(attr[10], attr[7], attr[8], attr[9]);
    const float len = glm::length(q);
    // A zero, infinite or NaN length falls back to the identity rotation.
    q = len > 0.0f && std::isfinite(len) ? q / len : glm::quat(1, 0, 0, 0);
    const glm::mat3 r = glm::mat3_cast(q);
    const glm::vec3 s(std::exp(attr[4]), std::exp(attr[5]), std::exp(attr[6]));
    const glm::mat3 m = r * glm::mat3(s.x * s.x, 0, 0, 0, s.y * s.y, 0, 0, 0, s.z * s.z) * glm::transpose(r);
    out[2] = halves(m[0][0], m[1][1]);
    out[3] = halves(m[2][2], m[1][0]);
    out[4] = halves(m[2][0], m[2][1]);

    uint32_t colour[4];
    // Inverse of SplatTables::colour: attr 0 gives 127.5, which rounds to 128.
    for (int c = 0; c < 3; ++c) colour[c] = clampByte(attr[c] * 38.25f + 127.5f);
    colour[3] = clampByte(255.0f / (1.0f + std::exp(-attr[3])));
    out[5] = colour[0] | colour[1] << 8 | colour[2] << 16 | colour[3] << 24;
    // Bytes 6 to 9 of the point record: red, green (word 1), blue, alpha (word 2).
    pointRecord[1] = (pointRecord[1] & 0xFFFFu) | colour[0] << 16 | colour[1] << 24;
    pointRecord[2] = (pointRecord[2] & 0xFFFF0000u) | colour[2] | colour[3] << 8;

    uint32_t words[6] = {0, 0, 0, 0, 0, 0};
    // Words 0 to 4 hold 40 nibbles and word 5 the last 5 in bits 0 to 19; bit 24 of word 5 is
    // record byte 47, the selection flag.
    for (int i = 0; i < 45; ++i) words[i / 8] |= shNibble(attr[11 + i]) << (4 * (i % 8));
    words[5] |= static_cast<uint32_t>(selected ? 1 : 0) << 24;
    for (int i = 0; i < 6; ++i) out[6 + i] = words[i];
}

} // namespace tarnix
