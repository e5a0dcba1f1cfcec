// Decoding node blocks of every encoding, their edge cases and damaged input.
#include "EngineTest.h"
#include "QrnWriter.h"
#include "format/PointDecoder.h"

#include <zstd.h>

#include <cstring>

using namespace qrntest;

namespace {

// Fixture whose helper reads one node back through the engine's public calls.
class Decoding : public EngineTest {
protected:
    struct Node {
        std::vector<double> positions;
        std::vector<uint8_t> attributes;
        int count = 0;
    };
    // Buffers are sized from getNodePointCount: 224 bytes (56 floats) per splat, 5 per point. They
    // are prefilled with -1 and 0xEE so entries that are never written stand out. The count comes
    // from getNodePoints, which is 0 for a node that fails to decode.
    Node fetch(int id, int node, bool splat)
    {
        Node out;
        const int n = getNodePointCount(id, node);
        out.positions.assign(3 * static_cast<size_t>(n), -1.0);
        out.attributes.assign(static_cast<size_t>(n) * (splat ? 224 : 5), 0xEE);
        out.count = getNodePoints(out.positions.data(), out.attributes.data(), id, node, false);
        return out;
    }
};

std::vector<uint8_t> frame(const std::vector<uint8_t>& data)
{
    // Compresses at zstd level 3 into a buffer of the worst-case bound, then shrinks it to the
    // bytes actually produced.
    std::vector<uint8_t> out(ZSTD_compressBound(data.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
    return out;
}

} // namespace

TEST_F(Decoding, EveryVersionRoundTrips)
{
    for (int version : {17, 18, 20, 21, 30, 31, 200}) {
        // Only versions 21, 31 and 200 carry 56-float splat attributes; the rest carry five
        // attribute bytes.
        const bool splat = version == 21 || version == 31 || version == 200;
        TestCloud cloud = makeCloud(version, 2, 40, static_cast<uint32_t>(version));
        Expected expected;
        const int id = openCloud(cloud, "v" + std::to_string(version) + ".qrn", &expected);
        ASSERT_GE(id, 0) << version;
        ASSERT_EQ(getVersion(id), version);
        for (size_t node = 0; node < cloud.nodes.size(); ++node) {
            const auto& want = expected.nodes[node];
            Node got = fetch(id, static_cast<int>(node), splat);
            ASSERT_EQ(got.count, static_cast<int>(want.size())) << version << " node " << node;
            for (size_t i = 0; i < want.size(); ++i) {
                const double* box = cloud.nodes[node].box;
                // Decoded positions are absolute: each is the stored offset plus the node box's
                // minimum corner.
                EXPECT_NEAR(got.positions[3 * i], want[i].x + box[0], 1e-9) << version;
                EXPECT_NEAR(got.positions[3 * i + 1], want[i].y + box[1], 1e-9) << version;
                EXPECT_NEAR(got.positions[3 * i + 2], want[i].z + box[2], 1e-9) << version;
                if (splat) {
                    float attrs[56];
                    std::memcpy(attrs, got.attributes.data() + 224 * i, 224);
                    for (int k = 0; k < 56; ++k) EXPECT_NEAR(attrs[k], want[i].splat[k], 1e-5) << version << " k " << k;
                } else {
                    const uint8_t* a = got.attributes.data() + 5 * i;
                    EXPECT_EQ(a[0], want[i].r);
                    EXPECT_EQ(a[1], want[i].g);
                    EXPECT_EQ(a[2], want[i].b);
                    EXPECT_EQ(a[3], want[i].i);
                    EXPECT_EQ(a[4], want[i].c);
                }
            }
        }
        // Clears the open clouds so each version starts from an empty registry.
        reset();
    }
}

// Hand-made blocks for the bit-level rules of each encoding.
TEST(DecoderRules, Version18AttributesAndDeletedRecords)
{
    // Record 1: delta 5, only the deleted flag. Record 2: delta 3 with
    // A = 0x7FFFFE. The kept point sits at Morton code 8 = (2, 0, 0).
    const uint8_t block[] = {5, 0x01, 0x00, 0x00, 3, 0xFE, 0xFF, 0x7F};
    // With a grid step of 0.5, the kept point's Morton code 5 + 3 = 8 gives (2, 0, 0) * 0.5 = (1,
    // 0, 0). The deleted record's delta still counts, but next returns only the kept point.
    tarnix::PointDecoder decoder(block, sizeof block, 0.5, 17, 18, 1);
    tarnix::QRNPoint p;
    ASSERT_TRUE(decoder.next(p));
    EXPECT_DOUBLE_EQ(p.x, 1.0);
    EXPECT_DOUBLE_EQ(p.y, 0.0);
    const uint8_t* a = p.bytes();
    EXPECT_EQ(a[0], 248);  // red
    EXPECT_EQ(a[1], 248);  // green
    EXPECT_EQ(a[2], 240);  // blue: its low bit is the deleted flag
    EXPECT_EQ(a[3], 248);  // intensity
    EXPECT_EQ(a[4], 7);    // class
    EXPECT_FALSE(decoder.failed());
}

TEST(DecoderRules, Version30ColourDeltas)
{
    // Three points at the same place; blue +31, +1, then sign with magnitude
    // 0 (−1). Totals 31, 32, 31 give 248, 0 (256 cut to a byte), 248.
    const std::vector<uint8_t> positions = {0, 0, 0};
    std::vector<uint8_t> colours;
    // Each value is written as a varint: seven bits per byte, low bits first, with the high bit
    // set while more bytes follow. The low bit of the value is the sign, so 31 << 1 is +31 and 1
    // is a sign with magnitude 0.
    for (uint32_t f : {31u << 1, 1u << 1, 1u}) {
        for (uint32_t v = f; ; v >>= 7) {
            colours.push_back(static_cast<uint8_t>((v & 0x7F) | (v >= 0x80 ? 0x80 : 0)));
            if (v < 0x80) break;
        }
    }
    const auto f1 = frame(positions), f2 = frame(colours);
    // Block layout: a 4-byte length of the position frame, the position frame, then the attribute
    // frame.
    std::vector<uint8_t> block(4);
    const uint32_t l = static_cast<uint32_t>(f1.size());
    std::memcpy(block.data(), &l, 4);
    block.insert(block.end(), f1.begin(), f1.end());
    block.insert(block.end(), f2.begin(), f2.end());
    tarnix::PointDecoder decoder(block.data(), block.size(), 1000, 17, 30, 3);
    std::vector<int> blues;
    // Byte 2 of each point's attributes is blue.
    decoder.decodePoints(3, [&](uint32_t, double, double, double, const uint8_t* a) { blues.push_back(a[2]); });
    EXPECT_EQ(blues, (std::vector<int>{248, 0, 248}));
    EXPECT_FALSE(decoder.failed());
}

TEST(DecoderRules, Version31ZigzagColumns)
{
    // Two points; column 0 holds zigzag 2, 1 (+1, −1): totals 1 then 0.
    std::vector<uint8_t> attrs(88 + 22 * 2, 0);
    const float lo = 2.0f, hi = 2.0f + 65535.0f;
    std::memcpy(attrs.data(), &lo, 4);
    std::memcpy(attrs.data() + 44, &hi, 4);
    const uint16_t first = 2, second = 1;
    std::memcpy(attrs.data() + 88, &first, 2);
    std::memcpy(attrs.data() + 90, &second, 2);
    const auto f1 = frame({0, 0}), f2 = frame(attrs);
    std::vector<uint8_t> block(4);
    const uint32_t l = static_cast<uint32_t>(f1.size());
    std::memcpy(block.data(), &l, 4);
    block.insert(block.end(), f1.begin(), f1.end());
    block.insert(block.end(), f2.begin(), f2.end());
    tarnix::PointDecoder decoder(block.data(), block.size(), 1000, 17, 31, 2);
    std::vector<float> red;
    decoder.decodeSplats(2, [&](uint32_t, double, double, double, const float* a) { red.push_back(a[0]); });
    ASSERT_EQ(red.size(), 2u);
    EXPECT_FLOAT_EQ(red[0], 3.0f);
    EXPECT_FLOAT_EQ(red[1], 2.0f);
}

TEST(DecoderRules, Version200AlphaIsClampedBeforeTheLogit)
{
    std::vector<uint8_t> block = {0};
    std::vector<uint8_t> rec(56, 0);
    // An alpha byte of 255 would be 1.0, whose logit is infinite; after clamping to 0.9999 the
    // result is ln(9999), about 9.21.
    rec[3] = 255;
    block.insert(block.end(), rec.begin(), rec.end());
    tarnix::PointDecoder decoder(block.data(), block.size(), 0.001, 17, 200, 1);
    tarnix::QRNPoint p;
    ASSERT_TRUE(decoder.next(p));
    EXPECT_NEAR(p.attributes[3], std::log(0.9999f / 0.0001f), 1e-3);
    EXPECT_NEAR(p.attributes[10], 0.0f, 1e-6);  // x = y = z = -1: w clamps to 0
}

TEST(DecoderRules, Version17CoordinateWidths)
{
    // bytesPerPoint 14: 3-byte big-endian coordinates, then five attributes.
    const uint8_t block[] = {0x00, 0x27, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 1, 2, 3, 4, 5};
    tarnix::PointDecoder decoder(block, sizeof block, 1000, 14, 17, 1);
    tarnix::QRNPoint p;
    ASSERT_TRUE(decoder.next(p));
    EXPECT_DOUBLE_EQ(p.x, static_cast<double>(10000.0f * 0.0001f));
    EXPECT_DOUBLE_EQ(p.y, static_cast<double>(65536.0f * 0.0001f));
    EXPECT_DOUBLE_EQ(p.z, static_cast<double>(1.0f * 0.0001f));
    EXPECT_EQ(p.bytes()[4], 5);
    // bytesPerPoint 20 (m = 5) is not a layout the decoder accepts.
    tarnix::PointDecoder wide(block, sizeof block, 1000, 20, 17, 1);
    // An unaccepted layout yields no point and sets failed(), unlike a plain end of data.
    EXPECT_FALSE(wide.next(p));
    EXPECT_TRUE(wide.failed());
}

// Damaged files: a clear message, the failure value, and the rest of the
// cloud still decodes.
TEST_F(Decoding, DamagedNodesFailAloneAndTheRestStillDecode)
{
    // Each case corrupts only node 1's block. Node 1 must then return 0 points while nodes 0 and 2
    // still return all 30.
    struct Case {
        const char* what;
        int version;
        std::function<void(std::vector<uint8_t>&)> damage;
    } cases[] = {
        {"absurd content size", 30,
         [](std::vector<uint8_t>& b) {
             // Both streams declare 1 MiB for a node of 30 points.
             auto f = frame(std::vector<uint8_t>(1u << 20, 0));
             // Both frames are well formed but each decompresses to 1 MiB of zeros, far more than
             // 30 points need, so the node must be refused.
             std::vector<uint8_t> block(4);
             const uint32_t l = static_cast<uint32_t>(f.size());
             std::memcpy(block.data(), &l, 4);
             block.insert(block.end(), f.begin(), f.end());
             block.insert(block.end(), f.begin(), f.end());
             b = block;
         }},
        {"damaged frame", 30, [](std::vector<uint8_t>& b) { for (size_t i = 10; i < b.size(); i += 3) b[i] ^= 0x5A; }},
        {"first stream longer than the block", 31, [](std::vector<uint8_t>& b) { b[0] = 0xFF; b[1] = 0xFF; }},
        {"block shorter than its length word", 30, [](std::vector<uint8_t>& b) { b.resize(2); }},
        {"truncated varints", 18, [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); b.back() = 0x80; }},
        {"truncated splat records", 200, [](std::vector<uint8_t>& b) { b.resize(b.size() - 30); }},
    };
    for (auto& c : cases) {
        TestCloud cloud = makeCloud(c.version, 1, 30);
        // The hook runs on each encoded block; c is captured by reference and stays alive for the
        // whole loop body.
        cloud.damageBlock = [&](size_t node, std::vector<uint8_t>& block) {
            if (node == 1) c.damage(block);
        };
        const int id = openCloud(cloud, std::string("damaged-") + std::to_string(c.version) + ".qrn");
        ASSERT_GE(id, 0) << c.what;
        // No case here uses version 21, so only 31 and 200 need splat-sized buffers.
        const bool splat = c.version == 31 || c.version == 200;
        EXPECT_EQ(fetch(id, 1, splat).count, 0) << c.what;
        EXPECT_EQ(fetch(id, 0, splat).count, 30) << c.what;
        EXPECT_EQ(fetch(id, 2, splat).count, 30) << c.what;
        reset();
    }
}

TEST_F(Decoding, BlockPastTheEndOfTheFileFailsAlone)
{
    for (int version : {17, 20, 21, 30}) {
        TestCloud cloud = makeCloud(version, 1, 10);
        auto bytes = encodeQrn(cloud);
        // Move node 2's offset past the end of the file.
        const size_t rs = version == 17 ? 14 : 17;
        const size_t at = 124 + 2 * rs + (version == 17 ? 6 : 9);
        // Pointing the block 5 bytes before the end of the file leaves its data running past the
        // end.
        const uint64_t far = bytes.size() - 5;
        std::memcpy(bytes.data() + at, &far, 8);
        const int id = openBytes(bytes, "offset.qrn");
        ASSERT_GE(id, 0);
        const bool splat = version == 21;
        EXPECT_EQ(fetch(id, 2, splat).count, 0) << version;
        EXPECT_EQ(fetch(id, 1, splat).count, 10) << version;
        reset();
    }
}

TEST_F(Decoding, HugeRecordCountsAreRefusedBeforeAllocating)
{
    // A version-20 record claiming four billion points.
    TestCloud cloud = makeCloud(20, 1, 10);
    auto bytes = encodeQrn(cloud);
    const uint32_t huge = 0xFFFFFFF0u;
    // 124 + 17 + 1 is byte 1 of the second record, node 1's stored count. Node 0 must still decode
    // its 10 points.
    std::memcpy(bytes.data() + 124 + 17 + 1, &huge, 4);
    const int id = openBytes(bytes, "huge.qrn");
    ASSERT_GE(id, 0);
    std::vector<double> positions(30);
    std::vector<uint8_t> attributes(50);
    EXPECT_EQ(getNodePoints(positions.data(), attributes.data(), id, 0, false), 10);
    // Node 1 is asked with null buffers and must return 0 instead of writing points.
    EXPECT_EQ(getNodePoints(nullptr, nullptr, id, 1, false), 0);
}
