#include "splat/SpzPack.h"

#include "platform/Log.h"

#include <glm/gtc/packing.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarnix::spz {

namespace {

constexpr float kColourScale = 0.15f;
constexpr int32_t kPositionMax = (1 << 23) - 1;
constexpr int32_t kPositionMin = -(1 << 23);

// NaN carries no value; it is stored as the value 0. Infinities clamp.
inline float finiteOrZero(float v)
{
    return v == v ? v : 0.0f;
}

// Rounds half away from zero (without a library call, which would cost
// more than the rest of the quantiser). |x| must fit in an int.
inline int roundToInt(float x)
{
    return static_cast<int>(x + std::copysign(0.5f, x));  // no branch on the sign
}
inline int64_t roundToInt64(double x)
{
    return static_cast<int64_t>(x + (x >= 0.0 ? 0.5 : -0.5));
}

// 24-bit fixed point of v for a scale of 2^bits, clamped.
inline void fixedPoint(float v, double scale, uint8_t out[3])
{
    const double scaled = std::clamp(static_cast<double>(finiteOrZero(v)) * scale, double(kPositionMin),
                                     double(kPositionMax));
    const uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(roundToInt64(scaled)));
    out[0] = static_cast<uint8_t>(u);
    out[1] = static_cast<uint8_t>(u >> 8);
    out[2] = static_cast<uint8_t>(u >> 16);
}

// Rounds half away from zero and clamps to a byte.
inline uint8_t toByte(float x)
{
    if (!(x > 0.0f)) return 0;
    if (x >= 255.0f) return 255;
    return static_cast<uint8_t>(static_cast<int>(x + 0.5f));
}

// The logits of the 256 opacity bytes. The extreme bytes stand for
// opacities 0 and 1, whose logits are infinite; they get the finite logits
// of a quarter step inside, which quantise back to the same bytes.
struct AlphaTable {
    float logit[256];
    AlphaTable()
    {
        for (int b = 0; b < 256; ++b) {
            const double f = b == 0 ? 0.25 / 255.0 : b == 255 ? 254.75 / 255.0 : b / 255.0;
            logit[b] = static_cast<float>(std::log(f / (1.0 - f)));
        }
    }
};

const AlphaTable& alphaTable()
{
    static const AlphaTable t;
    return t;
}

// byte * scale + offset over a whole array; simple enough for the compiler
// to turn into vector code.
inline void expandLinear(const uint8_t* in, size_t count, float scale, float offset, float* out)
{
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i]) * scale + offset;
}

// One harmonics coefficient: v * 128 + 128 rounded to a multiple of
// `Bucket` (degree 1 keeps 5 bits, higher degrees 4; the rest compress
// well). Free of branches, as the signs of coefficients are random.
template <int Bucket>
inline uint8_t shByte(float v)
{
    const float x = std::min(std::max(finiteOrZero(v) * 128.0f, -1024.0f), 1024.0f);
    const int q = roundToInt(x) + 128 + Bucket / 2;
    const int bucketed = q < 0 ? 0 : q / Bucket * Bucket;  // q >= 0 for every byte in range
    return static_cast<uint8_t>(std::min(bucketed, 255));
}

} // namespace

uint8_t quantiseScale(float v)
{
    return toByte((finiteOrZero(v) + 10.0f) * 16.0f);
}

uint8_t quantiseAlpha(float a)
{
    return toByte(255.0f / (1.0f + std::exp(-finiteOrZero(a))));
}

uint8_t quantiseColour(float c)
{
    return toByte(finiteOrZero(c) * (kColourScale * 255.0f) + 127.5f);
}

uint8_t quantiseSh(float v, bool degreeOne)
{
    return degreeOne ? shByte<8>(v) : shByte<16>(v);
}

void quantiseRotation(const float q[4], uint8_t out[3])
{
    double x = finiteOrZero(q[0]), y = finiteOrZero(q[1]), z = finiteOrZero(q[2]), w = finiteOrZero(q[3]);
    const double norm = std::sqrt(x * x + y * y + z * z + w * w);
    if (!(norm > 0.0) || !std::isfinite(norm)) {
        x = y = z = 0.0;  // no usable orientation: the identity
        w = 1.0;
    } else {
        x /= norm, y /= norm, z /= norm, w /= norm;
    }
    // q and -q are the same rotation; the one with w >= 0 is stored so that
    // the reader can rebuild w from x, y and z.
    const double s = w >= 0.0 ? 127.5 : -127.5;
    out[0] = toByte(static_cast<float>(x * s + 127.5));
    out[1] = toByte(static_cast<float>(y * s + 127.5));
    out[2] = toByte(static_cast<float>(z * s + 127.5));
}

void quantisePosition(float v, int bits, uint8_t out[3])
{
    fixedPoint(v, std::ldexp(1.0, bits), out);
}

int fixedPointBitsFor(const GaussianCloud& cloud, int preferred)
{
    float largest = 0.0f;
    for (float v : cloud.positions)
        if (std::isfinite(v)) largest = std::max(largest, std::fabs(v));
    int bits = std::clamp(preferred, 0, 23);
    while (bits > 0 && std::round(static_cast<double>(largest) * std::ldexp(1.0, bits)) > kPositionMax) --bits;
    return bits;
}

bool packGaussians(const GaussianCloud& cloud, PackedSplats& packed)
{
    if (cloud.shDegree < 0 || cloud.shDegree > kMaxShDegree) {
        logFault("[SPZ: ERROR] Unsupported SH degree: %d\n", cloud.shDegree);
        return false;
    }
    const size_t n = static_cast<size_t>(cloud.numPoints);
    const size_t shDim = static_cast<size_t>(shCoefficientsForDegree(cloud.shDegree));
    packed.numPoints = cloud.numPoints;
    packed.shDegree = cloud.shDegree;
    packed.flags = cloud.flags & kFlagAntialiased;
    packed.fixedPointBits = packed.usesFloat16 ? 0 : fixedPointBitsFor(cloud);
    packed.positions.resize(n * (packed.usesFloat16 ? 6 : 9));
    packed.alphas.resize(n);
    packed.colors.resize(3 * n);
    packed.scales.resize(3 * n);
    packed.rotations.resize(3 * n);
    packed.sh.resize(3 * shDim * n);

    if (packed.usesFloat16) {
        for (size_t i = 0; i < 3 * n; ++i) {
            const uint16_t h = glm::packHalf1x16(cloud.positions[i]);
            packed.positions[2 * i] = static_cast<uint8_t>(h);
            packed.positions[2 * i + 1] = static_cast<uint8_t>(h >> 8);
        }
    } else {
        const double scale = std::ldexp(1.0, packed.fixedPointBits);
        for (size_t i = 0; i < 3 * n; ++i) fixedPoint(cloud.positions[i], scale, &packed.positions[3 * i]);
    }
    for (size_t i = 0; i < n; ++i) packed.alphas[i] = quantiseAlpha(cloud.alphas[i]);
    for (size_t i = 0; i < 3 * n; ++i) packed.colors[i] = quantiseColour(cloud.colors[i]);
    for (size_t i = 0; i < 3 * n; ++i) packed.scales[i] = quantiseScale(cloud.scales[i]);
    for (size_t i = 0; i < n; ++i) quantiseRotation(&cloud.rotations[4 * i], &packed.rotations[3 * i]);
    const size_t perPoint = 3 * shDim;
    const size_t degreeOne = std::min<size_t>(perPoint, 9);
    for (size_t i = 0; i < n; ++i) {
        const float* in = cloud.sh.data() + perPoint * i;
        uint8_t* out = packed.sh.data() + perPoint * i;
        for (size_t j = 0; j < degreeOne; ++j) out[j] = shByte<8>(in[j]);
        for (size_t j = degreeOne; j < perPoint; ++j) out[j] = shByte<16>(in[j]);
    }
    return true;
}

void unpackPositions(const uint8_t* in, size_t count, int fixedPointBits, float* out)
{
    const float step = std::ldexp(1.0f, -fixedPointBits);
    for (size_t i = 0; i < count; ++i, in += 3) {
        const int32_t raw = static_cast<int32_t>(in[0] | in[1] << 8 | in[2] << 16);
        out[i] = static_cast<float>((raw ^ 0x800000) - 0x800000) * step;  // sign-extend 24 bits
    }
}

void unpackHalfPositions(const uint8_t* in, size_t count, float* out)
{
    for (size_t i = 0; i < count; ++i, in += 2) out[i] = glm::unpackHalf1x16(static_cast<uint16_t>(in[0] | in[1] << 8));
}

void unpackAlphas(const uint8_t* in, size_t count, float* out)
{
    const float* logit = alphaTable().logit;
    for (size_t i = 0; i < count; ++i) out[i] = logit[in[i]];
}

void unpackColours(const uint8_t* in, size_t count, float* out)
{
    // (byte / 255 - 0.5) / 0.15
    expandLinear(in, count, 1.0f / (255.0f * kColourScale), -0.5f / kColourScale, out);
}

void unpackScales(const uint8_t* in, size_t count, float* out)
{
    expandLinear(in, count, 1.0f / 16.0f, -10.0f, out);
}

void unpackSh(const uint8_t* in, size_t count, float* out)
{
    expandLinear(in, count, 1.0f / 128.0f, -1.0f, out);
}

void unpackRotations(const uint8_t* in, size_t points, float* out)
{
    for (size_t i = 0; i < points; ++i, in += 3, out += 4) {
        float x = in[0] / 127.5f - 1.0f, y = in[1] / 127.5f - 1.0f, z = in[2] / 127.5f - 1.0f;
        const float xyz = x * x + y * y + z * z;
        float w = 0.0f;
        if (xyz <= 1.0f) {
            w = std::sqrt(1.0f - xyz);
        } else {
            // x, y and z longer than 1: common writers produce such bytes
            // for rotations near w = 0, as each component is rounded on its
            // own. The nearest unit quaternion has w = 0.
            const float inv = 1.0f / std::sqrt(xyz);
            x *= inv, y *= inv, z *= inv;
        }
        out[0] = x, out[1] = y, out[2] = z, out[3] = w;
    }
}

void unpackSmallestThree(const uint8_t* in, size_t points, float* out)
{
    constexpr float kStep = 1.0f / (511.0f * 1.41421356237309505f);
    for (size_t i = 0; i < points; ++i, in += 4, out += 4) {
        const uint32_t word = static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
                              static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
        const unsigned largest = word >> 30;
        float q[4];
        float sum = 0.0f;
        int shift = 20;
        for (unsigned k = 0; k < 4; ++k) {
            if (k == largest) continue;
            const uint32_t field = (word >> shift) & 0x3ff;
            shift -= 10;
            const float m = static_cast<float>(field & 0x1ff) * kStep;
            q[k] = field & 0x200 ? -m : m;
            sum += m * m;
        }
        if (sum <= 1.0f) {
            q[largest] = std::sqrt(1.0f - sum);
        } else {
            // Three stored components longer than 1 (damaged bytes): the
            // nearest unit quaternion has the largest component 0.
            q[largest] = 0.0f;
            const float inv = 1.0f / std::sqrt(sum);
            for (float& c : q) c *= inv;
        }
        out[0] = q[0], out[1] = q[1], out[2] = q[2], out[3] = q[3];
    }
}

uint32_t quantiseSmallestThree(const float in[4])
{
    double q[4] = {finiteOrZero(in[0]), finiteOrZero(in[1]), finiteOrZero(in[2]), finiteOrZero(in[3])};
    const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(norm > 0.0) || !std::isfinite(norm)) {
        q[0] = q[1] = q[2] = 0.0;  // no usable orientation: the identity
        q[3] = 1.0;
    } else {
        for (double& c : q) c /= norm;
    }
    unsigned largest = 0;
    for (unsigned k = 1; k < 4; ++k)
        if (std::fabs(q[k]) > std::fabs(q[largest])) largest = k;
    const double sign = q[largest] < 0.0 ? -1.0 : 1.0;  // q and -q are one rotation
    uint32_t word = static_cast<uint32_t>(largest) << 30;
    int shift = 20;
    for (unsigned k = 0; k < 4; ++k) {
        if (k == largest) continue;
        const double c = q[k] * sign;
        const uint32_t m = static_cast<uint32_t>(std::min<int64_t>(roundToInt64(std::fabs(c) * 511.0 * 1.41421356237309505), 511));
        word |= (m | (c < 0.0 && m != 0 ? 0x200u : 0u)) << shift;
        shift -= 10;
    }
    return word;
}

bool unpackGaussians(const PackedSplats& packed, GaussianCloud& cloud)
{
    if (packed.shDegree < 0 || packed.shDegree > kMaxShDegree) {
        logFault("[SPZ: ERROR] Unsupported SH degree: %d\n", packed.shDegree);
        return false;
    }
    const size_t n = static_cast<size_t>(std::max(packed.numPoints, 0));
    const size_t shDim = static_cast<size_t>(shCoefficientsForDegree(packed.shDegree));
    const bool half = packed.positions.size() == 6 * n;
    if ((!half && packed.positions.size() != 9 * n) || packed.alphas.size() != n || packed.colors.size() != 3 * n ||
        packed.scales.size() != 3 * n || packed.rotations.size() != 3 * n || packed.sh.size() != 3 * shDim * n) {
        logFault("[SPZ ERROR] unpackGaussians: array sizes do not match %d points\n", packed.numPoints);
        return false;
    }
    cloud.resize(packed.numPoints, packed.shDegree);
    cloud.flags = packed.flags & kFlagAntialiased;

    if (half)
        unpackHalfPositions(packed.positions.data(), 3 * n, cloud.positions.data());
    else
        unpackPositions(packed.positions.data(), 3 * n, packed.fixedPointBits, cloud.positions.data());
    unpackAlphas(packed.alphas.data(), n, cloud.alphas.data());
    unpackColours(packed.colors.data(), 3 * n, cloud.colors.data());
    unpackScales(packed.scales.data(), 3 * n, cloud.scales.data());
    unpackRotations(packed.rotations.data(), n, cloud.rotations.data());
    unpackSh(packed.sh.data(), 3 * shDim * n, cloud.sh.data());
    return true;
}

} // namespace tarnix::spz
