// The 12-byte point and 48-byte Gaussian records.
#include "format/PackedRecords.h"

#include <glm/glm.hpp>
#include <glm/gtc/packing.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace tarnix;

namespace {
uint32_t word(const uint8_t* p, int i)
{
    uint32_t w;
    std::memcpy(&w, p + 4 * i, 4);
    return w;
}
} // namespace

TEST(PackedRecords, QuantisedPositionsSpanTheNode)
{
    const float step = static_cast<float>(8.0 / 65535.0);
    EXPECT_EQ(quantise(0.0, step), 0u);
    EXPECT_EQ(quantise(8.0, step), 65535u);
    EXPECT_EQ(quantise(9.0, step), 65535u);   // clamped
    EXPECT_EQ(quantise(-1.0, step), 0u);
    EXPECT_EQ(quantise(NAN, step), 0u);
    EXPECT_EQ(quantise(1.0, 0.0f), 0u);       // a degenerate node
}

TEST(PackedRecords, PointRecordLayout)
{
    alignas(4) uint8_t rec[12];
    const uint8_t attr[5] = {11, 22, 33, 44, 55};
    packPointRecord(reinterpret_cast<uint32_t*>(rec), 1, 65535, 300, attr, true);
    EXPECT_EQ(word(rec, 0), 1u | 65535u << 16);
    EXPECT_EQ(word(rec, 1), 300u | 11u << 16 | 22u << 24);
    EXPECT_EQ(word(rec, 2), 33u | 44u << 8 | 55u << 16 | 1u << 24);
}

TEST(PackedRecords, GaussianRecordLayout)
{
    float a[56] = {};
    a[0] = 1.0f;    // red coefficient: 127.5 + 38.25 = 165.75 -> 166
    a[1] = -10.0f;  // clamps to 0
    a[2] = 0.0f;    // 127.5 -> 128
    a[3] = 0.0f;    // sigmoid 0.5 -> 127.5 -> 128
    a[4] = std::log(2.0f);
    a[5] = std::log(3.0f);
    a[6] = std::log(0.5f);
    // 90 degrees about z, x y z w order.
    a[7] = 0;
    a[8] = 0;
    a[9] = std::sqrt(0.5f);
    a[10] = std::sqrt(0.5f);
    a[11] = 0.0f;   // nibble 8
    a[12] = -1.0f;  // nibble 0
    a[13] = 1.0f;   // 256 clamps to 255: nibble 15
    a[55] = 0.3f;   // last coefficient: q = 166, nibble (166 + 8) / 16 = 10
    alignas(4) uint8_t point[12] = {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 11, 12};
    alignas(4) uint8_t rec[48];
    packGaussianRecord(reinterpret_cast<uint32_t*>(rec), reinterpret_cast<uint32_t*>(point), 7, 8, 9, a, true);
    EXPECT_EQ(word(rec, 0), 7u | 8u << 16);
    EXPECT_EQ(word(rec, 1), 9u);
    EXPECT_EQ(word(rec, 5), 166u | 0u << 8 | 128u << 16 | 128u << 24);
    // Bytes 6 to 9 carry the colour and alpha; the rest of the record stays.
    EXPECT_EQ(std::vector<uint8_t>(point, point + 12),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 166, 0, 128, 128, 11, 12}));
    // The rotation swaps the x and y axes: V = diag(9, 4, 0.25).
    const auto half = [&](int w, int hi) { return glm::unpackHalf1x16(static_cast<uint16_t>(word(rec, w) >> (16 * hi))); };
    EXPECT_NEAR(half(2, 0), 9.0f, 0.01f);
    EXPECT_NEAR(half(2, 1), 4.0f, 0.01f);
    EXPECT_NEAR(half(3, 0), 0.25f, 0.001f);
    EXPECT_NEAR(half(3, 1), 0.0f, 0.01f);
    EXPECT_NEAR(half(4, 0), 0.0f, 0.01f);
    EXPECT_NEAR(half(4, 1), 0.0f, 0.01f);
    EXPECT_EQ(word(rec, 6) & 0xFFF, 8u | 0u << 4 | 15u << 8);
    EXPECT_EQ(word(rec, 11) >> 16 & 0xF, 10u);  // nibble 44 at bits 16-19 of word 11
    EXPECT_EQ(word(rec, 11) >> 20 & 0xF, 0u);
    EXPECT_EQ(word(rec, 11) >> 24, 1u);
    EXPECT_FLOAT_EQ(shFromNibble(8), 0.0f);
    EXPECT_FLOAT_EQ(shFromNibble(0), -1.0f);
    EXPECT_FLOAT_EQ(shFromNibble(15), 0.875f);
}
