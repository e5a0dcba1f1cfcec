#pragma once
// One decoded point: status, attribute area, node-relative position.
// The attribute area holds either the five point bytes (red, green, blue,
// intensity, classification) or, in a splat container, 56 floats: colour
// 0-2, opacity logit 3, log-scales 4-6, rotation x, y, z, w 7-10 and 45
// spherical-harmonics coefficients (coefficient k of channel c at 11+3k+c).
#include <cstdint>

namespace tarnix {

constexpr int kSplatFloats = 56;
constexpr int kPointAttributeBytes = 5;

struct QRNPoint {
    int status = -1;  // -1 until decoded
    float attributes[kSplatFloats] = {};
    double x = 0, y = 0, z = 0;
    uint8_t reserved[8] = {};

    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(attributes); }
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(attributes); }
};

} // namespace tarnix
