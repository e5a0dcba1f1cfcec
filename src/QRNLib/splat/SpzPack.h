#pragma once
// Quantisation between the unpacked and the packed splat records, as the
// SPZ format stores each attribute:
//   position   24-bit two's-complement fixed point (or three half floats)
//   scale      (v + 10) * 16
//   rotation   x, y, z of the quaternion with w made non-negative, * 127.5 + 127.5
//   alpha      255 / (1 + e^-a)
//   colour     c * 0.15 * 255 + 127.5
//   harmonics  v * 128 + 128, degree 1 in steps of 8, higher degrees of 16
// Every conversion is a pure function of its input; safe on any thread.
#include "splat/SpzCloud.h"

namespace tarnix::spz {

constexpr int kDefaultFixedPointBits = 12;

// The most fractional bits, at most `preferred`, with which every finite
// position of the cloud fits the signed 24-bit range; scenes within
// +-2048 units keep `preferred` (12) bits.
int fixedPointBitsFor(const GaussianCloud& cloud, int preferred = kDefaultFixedPointBits);

// Quantises a consistent cloud (see GaussianCloud::consistent). Returns
// false, with a message, when its degree is not 0 to 3.
bool packGaussians(const GaussianCloud& cloud, PackedSplats& packed);
// Expands a packed record whose arrays have the sizes its counts imply.
// The position width follows the array size: 6 bytes per point means
// half floats. Returns false, with a message, for a degree above 3.
bool unpackGaussians(const PackedSplats& packed, GaussianCloud& cloud);

// The expansion of each packed array into floats, for `count` values (or
// `points` rotations): what unpackGaussians does per array, for readers
// that expand the arrays piece by piece as they arrive.
void unpackPositions(const uint8_t* in, size_t count, int fixedPointBits, float* out);
void unpackHalfPositions(const uint8_t* in, size_t count, float* out);
void unpackAlphas(const uint8_t* in, size_t count, float* out);
void unpackColours(const uint8_t* in, size_t count, float* out);
void unpackScales(const uint8_t* in, size_t count, float* out);
void unpackRotations(const uint8_t* in, size_t points, float* out);
// Versions 3 and 4: one little-endian u32 per point, "smallest three".
void unpackSmallestThree(const uint8_t* in, size_t points, float* out);
void unpackSh(const uint8_t* in, size_t count, float* out);

// Single values, for the tests and the packers above.
uint8_t quantiseScale(float v);
uint8_t quantiseAlpha(float a);
uint8_t quantiseColour(float c);
uint8_t quantiseSh(float v, bool degreeOne);
// Writes the three rotation bytes of quaternion (x, y, z, w).
void quantiseRotation(const float q[4], uint8_t out[3]);
// The "smallest three" word of quaternion (x, y, z, w): bits 30-31 the
// index of the largest component (made positive, not stored), the other
// three in increasing index order in bits 20-29, 10-19 and 0-9, each a
// sign bit (9) and round(511 x |c| x sqrt(2)).
uint32_t quantiseSmallestThree(const float q[4]);
// 24-bit little-endian fixed point of v with `bits` fractional bits,
// clamped to the representable range; NaN becomes 0.
void quantisePosition(float v, int bits, uint8_t out[3]);

} // namespace tarnix::spz
