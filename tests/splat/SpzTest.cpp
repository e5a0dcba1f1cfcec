// SPZ files: quantisation, the byte layout of written files, round trips
// through PLY and SPZ, version-1 files and hostile input.
#include "SplatFixtures.h"
#include "QrnWriter.h"
#include "splat/Gzip.h"
#include "splat/SplatPly.h"
#include "splat/SpzFile.h"
#include "splat/SpzPack.h"

#include <glm/gtc/packing.hpp>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

using namespace splattest;
namespace spz = tarnix::spz;

namespace {

// One round-trip scene: point count, degree, position range and whether the rotations are given
// with negative w.
struct RoundTripCase {
    const char* name;
    int count;
    int degree;
    float span;  // positions in +-span
    bool negativeW;
    friend void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }
};

class SpzRoundTrip : public testing::TestWithParam<RoundTripCase> {};

} // namespace

TEST_P(SpzRoundTrip, PlyToRecordToSpzToRecordStaysWithinTheSteps)
{
    const RoundTripCase& c = GetParam();
    qrntest::TempDir dir;
    const GaussianCloud original = randomCloud(c.count, c.degree, c.span, 11, c.negativeW);
    GaussianCloud fromPly, fromSpz;
    const std::string ply = utf8(dir.file("scene.ply")), spzPath = utf8(dir.file("scene.spz"));
    captureStdout([&] {
        ASSERT_TRUE(spz::writeSplatPly(original, ply));
        ASSERT_TRUE(spz::readPly(ply, fromPly));
        ASSERT_TRUE(spz::writeSpzFile(fromPly, spzPath));
        ASSERT_TRUE(spz::readSpz(spzPath, fromSpz));
    });
    // PLY keeps every float as it is.
    ASSERT_EQ(fromPly.shDegree, c.degree);
    EXPECT_TRUE(std::equal(original.positions.begin(), original.positions.end(), fromPly.positions.begin()));
    EXPECT_TRUE(std::equal(original.rotations.begin(), original.rotations.end(), fromPly.rotations.begin()));
    EXPECT_TRUE(std::equal(original.sh.begin(), original.sh.end(), fromPly.sh.begin()));
    // After SPZ each attribute must lie within half a quantiser step of the original.
    expectWithinSteps(original, fromSpz);
}

// edgeOf24BitRange keeps positions up to 2047.9, inside the signed 24-bit range at 12 fractional
// bits, which ends just below 2048; empty has no points at degree 3.
INSTANTIATE_TEST_SUITE_P(Cases, SpzRoundTrip,
                         testing::Values(RoundTripCase{"degree0", 40, 0, 10.0f, false},
                                         RoundTripCase{"degree1", 40, 1, 10.0f, false},
                                         RoundTripCase{"degree2", 40, 2, 10.0f, false},
                                         RoundTripCase{"degree3", 300, 3, 100.0f, false},
                                         RoundTripCase{"negativeW", 60, 1, 5.0f, true},
                                         RoundTripCase{"edgeOf24BitRange", 60, 3, 2047.9f, false},
                                         RoundTripCase{"empty", 0, 3, 1.0f, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpzQuantise, BytesFollowTheTable)
{
    struct Case {
        const char* what;
        uint8_t byte;
        uint8_t expected;
    };
    uint8_t rot[3];
    // In (x, y, z, w) order w is -0.5, so the quaternion is negated before storing: x becomes -0.5
    // and y becomes 0.5.
    const float negativeW[4] = {0.5f, -0.5f, 0.5f, -0.5f};
    spz::quantiseRotation(negativeW, rot);
    const float zero[4] = {0, 0, 0, 0};
    uint8_t identity[3];
    // A zero quaternion is stored as identity, with x, y and z bytes of 128 (0 × 127.5 + 127.5 =
    // 127.5, rounded up).
    spz::quantiseRotation(zero, identity);
    // Scale points -10 → 0 and 0 → 160 fit 16 steps per unit of log scale; 100 clamps to 255 and
    // NaN counts as 0. Opacity 0 gives sigmoid 0.5, and 0.5 × 255 = 127.5 → 128. Coefficients map
    // to x × 128 + 128 and are then rounded to buckets of 8 at degree 1 and 16 above: 0.03 gives
    // 131.84 → 132, then 136 or 128; 0.07 gives 136.96 → 137 → 144.
    const Case cases[] = {
        {"scale -10", spz::quantiseScale(-10.0f), 0},
        {"scale 0", spz::quantiseScale(0.0f), 160},
        {"scale above range", spz::quantiseScale(100.0f), 255},
        {"scale NaN as 0", spz::quantiseScale(NAN), 160},
        {"alpha 0", spz::quantiseAlpha(0.0f), 128},
        {"alpha -inf", spz::quantiseAlpha(-INFINITY), 0},
        {"alpha large", spz::quantiseAlpha(20.0f), 255},
        {"colour 0", spz::quantiseColour(0.0f), 128},
        {"colour 1", spz::quantiseColour(1.0f), 166},  // 38.25 + 127.5 = 165.75
        {"colour far below", spz::quantiseColour(-50.0f), 0},
        {"sh 0 degree 1", spz::quantiseSh(0.0f, true), 128},
        {"sh 0.03 degree 1", spz::quantiseSh(0.03f, true), 136},   // 132 -> 136
        {"sh 0.03 degree 2", spz::quantiseSh(0.03f, false), 128},  // 132 -> 128
        {"sh 0.07 degree 2", spz::quantiseSh(0.07f, false), 144},  // 137 -> 144
        {"sh 1 clamps", spz::quantiseSh(1.0f, false), 255},
        {"sh -1", spz::quantiseSh(-1.0f, true), 0},
        {"rotation w<0 flips x", rot[0], 64},   // -0.5 * 127.5 + 127.5 = 63.75
        {"rotation w<0 flips y", rot[1], 191},  // 191.25
        {"zero rotation is identity", identity[0], 128},
    };
    for (const Case& c : cases) EXPECT_EQ(c.byte, c.expected) << c.what;
}

TEST(SpzQuantise, PositionsUse24BitTwosComplement)
{
    struct Case {
        float value;
        int32_t fixed;
    };
    // 12 fractional bits scale by 4096: 2047.5 × 4096 = 8386560. -2048 gives the smallest word,
    // -8388608; 3000 and -1e30 clamp to 8388607 and -8388608; NaN gives 0.
    const Case cases[] = {{0.0f, 0},           {1.0f, 4096},           {-1.0f, -4096},
                          {2047.5f, 8386560},  {-2048.0f, -8388608},   {3000.0f, 8388607},
                          {-1e30f, -8388608},  {NAN, 0}};
    for (const Case& c : cases) {
        uint8_t b[3];
        spz::quantisePosition(c.value, 12, b);
        // Assembles the three bytes as a little-endian 24-bit word.
        const int32_t raw = b[0] | b[1] << 8 | b[2] << 16;
        // XOR and subtract sign-extend 24 bits: -4096 arrives as 0xFFF000, XOR gives 0x7FF000 =
        // 8384512, and minus 8388608 is -4096.
        EXPECT_EQ((raw ^ 0x800000) - 0x800000, c.fixed) << c.value;
    }
}

TEST(SpzFileLayout, WrittenBytesFollowTheLayout)
{
    GaussianCloud cloud = randomCloud(3, 1, 4.0f, 5);
    // flags = 1 must appear as header byte 14.
    cloud.flags = 1;
    cloud.positions[0] = 1.5f;  // 6144 = 0x001800
    cloud.alphas[0] = 0.0f;     // 128
    spz::Array<uint8_t> gz;
    ASSERT_TRUE(spz::saveSpz(cloud, gz));
    // The saved form starts with the gzip magic bytes.
    EXPECT_EQ(gz[0], 0x1f);
    EXPECT_EQ(gz[1], 0x8b);
    const std::vector<uint8_t> bytes = gunzip(std::vector<uint8_t>(gz.begin(), gz.end()));
    ASSERT_EQ(bytes.size(), 16 + spzBodyBytes(3, 1));
    // Four magic bytes, version 2 and point count 3 as little-endian 32-bit words, then degree 1,
    // 12 fractional bits, flags 1 and a zero byte.
    const uint8_t header[16] = {'N', 'G', 'S', 'P', 2, 0, 0, 0, 3, 0, 0, 0, 1, 12, 1, 0};
    EXPECT_EQ(std::memcmp(bytes.data(), header, 16), 0);
    EXPECT_EQ(bytes[16], 0x00);
    EXPECT_EQ(bytes[17], 0x18);
    EXPECT_EQ(bytes[18], 0x00);
    // Arrays follow one another attribute by attribute (9 position bytes per point, then 1
    // opacity, 3 colour, 3 scale, 3 rotation, then coefficients), so for 3 points opacity starts
    // at 43, colours at 46, scales at 55, rotations at 64 and coefficients at 73.
    const size_t alphas = 16 + 9 * 3, colours = alphas + 3, scales = colours + 9, rotations = scales + 9,
                 sh = rotations + 9;
    EXPECT_EQ(bytes[alphas], 128);
    EXPECT_EQ(bytes[colours + 4], spz::quantiseColour(cloud.colors[4]));
    EXPECT_EQ(bytes[scales + 8], spz::quantiseScale(cloud.scales[8]));
    // Point 1's coefficients start 9 bytes in (3 coefficients × 3 channels), and the file keeps
    // the cloud's order, so byte 5 there matches sh[14].
    EXPECT_EQ(bytes[sh + 9 + 5], spz::quantiseSh(cloud.sh[9 + 5], true));
    uint8_t rot[3];
    // rotations[4] begins point 1's quaternion, whose three bytes sit at rotations + 3.
    spz::quantiseRotation(&cloud.rotations[4], rot);
    EXPECT_EQ(std::memcmp(&bytes[rotations + 3], rot, 3), 0);
    // The uncompressed form is the same content.
    spz::PackedSplats packed;
    ASSERT_TRUE(spz::packGaussians(cloud, packed));
    const spz::Array<uint8_t> serialized = spz::serializePackedGaussians(packed);
    // serializePackedGaussians gives exactly the bytes that saveSpz compressed.
    EXPECT_TRUE(std::equal(serialized.begin(), serialized.end(), bytes.begin(), bytes.end()));
}

TEST(SpzFileLayout, PositionsBeyond2048KeepTheirValueWithFewerFractionalBits)
{
    // A span of 3000 exceeds the ±2048 that 12 fractional bits allow, so the writer uses 11 (byte
    // 13 of the content) and the step doubles to 1/2048.
    GaussianCloud cloud = randomCloud(20, 0, 3000.0f, 9);
    // -3900.25 still fits the ±4096 range at 11 fractional bits.
    cloud.positions[0] = -3900.25f;
    spz::Array<uint8_t> gz;
    GaussianCloud back;
    ASSERT_TRUE(spz::saveSpz(cloud, gz));
    EXPECT_EQ(gunzip(std::vector<uint8_t>(gz.begin(), gz.end()))[13], 11);
    ASSERT_TRUE(spz::loadSpz(gz.data(), gz.size(), back));
    expectWithinSteps(cloud, back, 0.5f / 2048 + 1e-4f);
}

TEST(SpzFileLayout, Version1HalfFloatPositionsMatchTheirVersion2Twin)
{
    GaussianCloud cloud = randomCloud(50, 2, 60.0f, 3);
    spz::PackedSplats half;
    half.usesFloat16 = true;
    ASSERT_TRUE(spz::packGaussians(cloud, half));
    const spz::Array<uint8_t> content = spz::serializePackedGaussians(half);
    // Half-float positions make a version-1 file.
    ASSERT_EQ(content[4], 1);
    // Half floats take 6 position bytes per point instead of 9, so the content is 3 × 50 bytes
    // shorter.
    ASSERT_EQ(content.size(), 16 + spzBodyBytes(50, 2) - 3 * 50);
    const std::vector<uint8_t> v1 = gzip(std::vector<uint8_t>(content.begin(), content.end()));
    spz::Array<uint8_t> v2;
    ASSERT_TRUE(spz::saveSpz(cloud, v2));
    GaussianCloud fromV1, fromV2;
    ASSERT_TRUE(spz::loadSpz(v1.data(), v1.size(), fromV1));
    ASSERT_TRUE(spz::loadSpz(v2.data(), v2.size(), fromV2));
    for (size_t i = 0; i < cloud.positions.size(); ++i) {
        // Version-1 positions are exactly the half-float rounding of the input.
        EXPECT_EQ(fromV1.positions[i], glm::unpackHalf1x16(glm::packHalf1x16(cloud.positions[i])));
        // A half float keeps 10 mantissa bits, so its error is at most about |x| / 2048, and the
        // version-2 value adds at most 1/8192; |x| / 1024 + 1e-3 covers both.
        EXPECT_NEAR(fromV1.positions[i], fromV2.positions[i], std::fabs(cloud.positions[i]) / 1024 + 1e-3f);
    }
    // Coefficients and rotations are packed the same way in both versions, so they match exactly.
    EXPECT_TRUE(std::equal(fromV1.sh.begin(), fromV1.sh.end(), fromV2.sh.begin(), fromV2.sh.end()));
    EXPECT_TRUE(std::equal(fromV1.rotations.begin(), fromV1.rotations.end(), fromV2.rotations.begin()));
}

TEST(SpzFileLayout, ExtremeAlphaBytesReadAsFiniteLogitsThatKeepTheirBytes)
{
    // Two points at degree 0 with every byte 128; opacity bytes start at 16 + 9 × 2 = 34, one per
    // point.
    std::vector<uint8_t> content = spzContent(0x5053474E, 2, 2, 0, spzBodyBytes(2, 0), 128);
    content[16 + 18] = 0;    // alpha of point 0
    content[16 + 18 + 1] = 255;
    const std::vector<uint8_t> gz = gzip(content);
    GaussianCloud cloud;
    ASSERT_TRUE(spz::loadSpz(gz.data(), gz.size(), cloud));
    // Bytes 0 and 255 stand for opacity 0 and 1, whose logits would be infinite; the reader
    // returns finite values, and quantising them again gives back the same bytes.
    EXPECT_TRUE(std::isfinite(cloud.alphas[0]) && std::isfinite(cloud.alphas[1]));
    EXPECT_EQ(spz::quantiseAlpha(cloud.alphas[0]), 0);
    EXPECT_EQ(spz::quantiseAlpha(cloud.alphas[1]), 255);
    // Rotation bytes of a vector longer than 1 still give a unit quaternion.
    std::vector<uint8_t> odd = spzContent(0x5053474E, 2, 1, 0, spzBodyBytes(1, 0), 255);
    const std::vector<uint8_t> gzOdd = gzip(odd);
    ASSERT_TRUE(spz::loadSpz(gzOdd.data(), gzOdd.size(), cloud));
    float norm = 0;
    for (int k = 0; k < 4; ++k) norm += cloud.rotations[k] * cloud.rotations[k];
    EXPECT_NEAR(norm, 1.0f, 1e-5f);
}

TEST(SpzFileLayout, ConcatenatedGzipMembersReadAsOneStream)
{
    const GaussianCloud cloud = randomCloud(10, 1, 3.0f, 2);
    spz::PackedSplats packed;
    ASSERT_TRUE(spz::packGaussians(cloud, packed));
    const spz::Array<uint8_t> content = spz::serializePackedGaussians(packed);
    // Splits the content at its middle into two gzip members, the second compressed at level 1.
    const size_t half = content.size() / 2;
    std::vector<uint8_t> gz = gzip(std::vector<uint8_t>(content.begin(), content.begin() + half));
    const std::vector<uint8_t> second = gzip(std::vector<uint8_t>(content.begin() + half, content.end()), 1);
    gz.insert(gz.end(), second.begin(), second.end());
    GaussianCloud back;
    // The reader must continue into the second member to get every point.
    ASSERT_TRUE(spz::loadSpz(gz.data(), gz.size(), back));
    expectWithinSteps(cloud, back);
}

namespace {

// Files whose arrays are whole and are followed by more bytes: inside the
// content, after the gzip member, or as a further member.
struct TrailingCase {
    const char* name;
    // Builds the file bytes from valid, uncompressed content.
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>& content)> file;
    friend void PrintTo(const TrailingCase& c, std::ostream* os) { *os << c.name; }
};

const TrailingCase kTrailing[] = {
    {"OneByteAfterTheGzipMember",
     [](const std::vector<uint8_t>& c) {
         auto gz = gzip(c);
         gz.push_back(0);
         return gz;
     }},
    {"OneContentByteAfterTheArrays",
     [](const std::vector<uint8_t>& c) {
         auto more = c;
         more.push_back(0);
         return gzip(more);
     }},
    {"ASecondGzipMember",
     [](const std::vector<uint8_t>& c) {
         auto gz = gzip(c);
         const auto second = gzip(std::vector<uint8_t>(1000, 0x55));
         gz.insert(gz.end(), second.begin(), second.end());
         return gz;
     }},
    {"ADamagedSecondMember",
     [](const std::vector<uint8_t>& c) {
         auto gz = gzip(c);
         auto second = gzip(std::vector<uint8_t>(1000, 0x55));
         second.resize(second.size() / 2);
         gz.insert(gz.end(), second.begin(), second.end());
         return gz;
     }},
    {"GzipBombAfterTheArrays",
     [](std::vector<uint8_t> c) {
         c.resize(c.size() + (size_t{256} << 20), 0);  // 256 MiB of zeros after the points
         // Level 9 with memory level 9 gives a small file that inflates to over 256 MiB.
         return gzip(c, 9, 9);
     }},
};

class SpzTrailing : public testing::TestWithParam<TrailingCase> {};

} // namespace

TEST_P(SpzTrailing, BytesAfterTheArraysAreIgnored)
{
    const GaussianCloud cloud = randomCloud(7, 2, 3.0f, 21);
    spz::PackedSplats packed;
    ASSERT_TRUE(spz::packGaussians(cloud, packed));
    const spz::Array<uint8_t> content = spz::serializePackedGaussians(packed);
    const std::vector<uint8_t> file = GetParam().file(std::vector<uint8_t>(content.begin(), content.end()));
    GaussianCloud back;
    bool read = false;
    // Timing the read shows that it stops once the arrays are complete instead of inflating the
    // trailing data.
    const auto started = std::chrono::steady_clock::now();
    const std::string out = captureStdout([&] { read = spz::loadSpz(file.data(), file.size(), back); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(read) << out;
    // Trailing bytes must not make the reader print anything.
    EXPECT_EQ(out, "");
    expectWithinSteps(cloud, back);
    EXPECT_LT(seconds, 1.0) << "inflated past the arrays";
}

INSTANTIATE_TEST_SUITE_P(Cases, SpzTrailing, testing::ValuesIn(kTrailing),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

struct HostileCase {
    const char* name;
    // Builds the bytes that are written to disk for this case.
    std::function<std::vector<uint8_t>()> file;  // the bytes on disk
    const char* message;                          // expected in the output; "" for none
    friend void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
};

// A well-formed version-2 header whose body has the right length, every byte 128.
std::vector<uint8_t> validContent(uint32_t points, int degree)
{
    return spzContent(0x5053474E, 2, points, static_cast<uint8_t>(degree), spzBodyBytes(points, degree), 128);
}

// Cases with an empty message are damaged at the gzip level and must print nothing. A count of
// 10000001 is refused from the header alone, while 10000000 over a 64-byte body fails only when
// the body runs out.
const HostileCase kHostile[] = {
    {"NotGzip", [] { return std::vector<uint8_t>(100, 'x'); }, ""},
    {"EmptyFile", [] { return std::vector<uint8_t>(); }, ""},
    {"BadMagic", [] { return gzip(spzContent(0x12345678, 2, 1, 0, spzBodyBytes(1, 0))); }, "header not found"},
    {"ShortHeader", [] { return gzip(std::vector<uint8_t>(10, 0)); }, "header not found"},
    {"Version5", [] { return gzip(spzContent(0x5053474E, 5, 1, 0, spzBodyBytes(1, 0))); },
     "version not supported: 5"},
    {"Version4InsideGzip", [] { return gzip(spzContent(0x5053474E, 4, 1, 0, spzBodyBytes(1, 0))); },
     "version not supported: 4"},
    {"TooManyPoints", [] { return gzip(spzContent(0x5053474E, 2, 10000001, 0, 0)); }, "Too many points: 10000001"},
    {"Degree4", [] { return gzip(spzContent(0x5053474E, 2, 1, 4, 100)); }, "Unsupported SH degree: 4"},
    {"TenMillionPointsOverATinyBody", [] { return gzip(spzContent(0x5053474E, 2, 10000000, 3, 64)); },
     "read error"},
    {"BodyOneByteShort",
     [] {
         auto c = validContent(7, 2);
         // Drops the last byte of the last coefficient array.
         c.pop_back();
         return gzip(c);
     },
     "read error"},
    {"TruncatedGzip",
     [] {
         auto gz = gzip(validContent(50, 1));
         // The gzip trailer is 8 bytes (CRC-32 and length), so cutting 12 also removes the end of
         // the deflate data.
         gz.resize(gz.size() - 12);
         return gz;
     },
     ""},
    {"DamagedChecksum",
     [] {
         auto gz = gzip(validContent(5, 0));
         // size - 6 is the third byte of the CRC-32 field, so the data decompress but the check
         // fails.
         gz[gz.size() - 6] ^= 0xff;
         return gz;
     },
     ""},
};

class SpzHostile : public testing::TestWithParam<HostileCase> {};

} // namespace

TEST_P(SpzHostile, IsRefusedWithItsMessageAndAnEmptyRecord)
{
    const HostileCase& c = GetParam();
    qrntest::TempDir dir;
    const auto path = dir.file("hostile.spz");
    writeFileBytes(path, c.file());
    // Starts filled, so the test can see a refusal empty the record.
    GaussianCloud cloud = randomCloud(2, 1, 1.0f, 1);
    bool read = true;
    const auto started = std::chrono::steady_clock::now();
    const std::string out = captureStdout([&] { read = spz::readSpz(utf8(path), cloud); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_FALSE(read);
    EXPECT_EQ(cloud.numPoints, 0);
    EXPECT_TRUE(cloud.positions.empty() && cloud.sh.empty());
    if (*c.message) {
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // rfind at position 0 tests that the output begins with the error prefix.
        EXPECT_EQ(out.rfind("[SPZ ERROR]", 0), 0u) << out;
    } else {
        EXPECT_EQ(out, "");
    }
    // Each refusal must be quick; a declared 10 million points must not make the reader work
    // through them.
    EXPECT_LT(seconds, 1.0) << "reading stopped late";
    // The public form gives the same empty record.
    captureStdout([&] { EXPECT_EQ(spz::readSpzFile(utf8(path)).numPoints, 0); });
}

INSTANTIATE_TEST_SUITE_P(Cases, SpzHostile, testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpzFiles, MissingFileAndUnwritablePathAreReported)
{
    qrntest::TempDir dir;
    const std::string missing = utf8(dir.file("none.spz"));
    const std::string out = captureStdout([&] { EXPECT_EQ(spz::readSpzFile(missing).numPoints, 0); });
    // The missing-file output is exactly one error line.
    EXPECT_EQ(out, "[SPZ ERROR] Unable to open: " + missing + "\n");
    const std::string bad = utf8(dir.file("no-such-folder/x.spz"));
    const std::string out2 = captureStdout([&] { EXPECT_FALSE(spz::writeSpzFile(randomCloud(2, 0, 1, 1), bad)); });
    EXPECT_NE(out2.find("Unable to open for writing"), std::string::npos);
}

TEST(SpzFiles, AFileLargerThanAnySpzIsNotReadIn)
{
    qrntest::TempDir dir;
    const auto path = dir.file("huge.spz");
    writeFileBytes(path, std::string("\x1f\x8b"));
    // The file is 1100 MiB with only the gzip magic written, and the reader must refuse it by its
    // size before reading.
    std::filesystem::resize_file(path, uint64_t{1100} << 20);  // sparse: no disk space used
    GaussianCloud cloud;
    const std::string out = captureStdout([&] { EXPECT_FALSE(spz::readSpz(utf8(path), cloud)); });
    EXPECT_NE(out.find("larger than any SPZ file"), std::string::npos) << out;
}

TEST(SpzFiles, WriterRefusesArraysThatDoNotMatchTheCounts)
{
    struct Case {
        const char* name;
        std::function<void(GaussianCloud&)> damage;
        const char* condition;
    };
    // Each damage breaks one count rule; "sh of another degree" sets degree 2 while sh stays sized
    // for degree 1.
    const Case cases[] = {
        {"short positions", [](GaussianCloud& c) { c.positions.pop_back(); }, "positions.size() == n * 3"},
        {"long alphas", [](GaussianCloud& c) { c.alphas.push_back(0); }, "alphas.size() == n"},
        {"sh of another degree", [](GaussianCloud& c) { c.shDegree = 2; }, "sh.size() == n * shDim * 3"},
        {"degree 5", [](GaussianCloud& c) { c.shDegree = 5; }, "shDegree <= 3"},
    };
    qrntest::TempDir dir;
    for (const Case& c : cases) {
        GaussianCloud cloud = randomCloud(4, 1, 1.0f, 4);
        c.damage(cloud);
        const std::string out =
            captureStdout([&] { EXPECT_FALSE(spz::writeSpzFile(cloud, utf8(dir.file("x.spz")))) << c.name; });
        // The message starts with the check prefix and the source file, and it names the failed
        // condition.
        EXPECT_EQ(out.rfind("[SPZ: ERROR] Check failed: SpzFile.cpp:", 0), 0u) << out;
        EXPECT_NE(out.find(c.condition), std::string::npos) << c.name << ": " << out;
        // The PLY writer refuses the same cloud.
        captureStdout([&] { EXPECT_FALSE(spz::writeSplatPly(cloud, utf8(dir.file("x.ply")))) << c.name; });
    }
}

TEST(SpzGzip, GunzipStopsAtItsLimit)
{
    const std::vector<uint8_t> content(100000, 7);
    const std::vector<uint8_t> gz = gzip(content);
    spz::Array<uint8_t> out;
    // The limit is the most bytes allowed out: exactly the content size passes, and one less fails
    // and leaves out empty.
    EXPECT_TRUE(spz::gunzipBytes(gz.data(), gz.size(), out, content.size()));
    EXPECT_EQ(out.size(), content.size());
    EXPECT_FALSE(spz::gunzipBytes(gz.data(), gz.size(), out, content.size() - 1));
    EXPECT_TRUE(out.empty());
    spz::Array<uint8_t> ours;
    // The engine's own gzip output must decode through zlib to the same content.
    ASSERT_TRUE(spz::gzipBytes(content.data(), content.size(), ours));
    EXPECT_EQ(gunzip(std::vector<uint8_t>(ours.begin(), ours.end())), content);
}

TEST(SpzHostileRandom, DamagedContentNeverCrashesAndLeavesAConsistentRecord)
{
    const GaussianCloud cloud = randomCloud(20, 2, 10.0f, 8);
    spz::PackedSplats packed;
    ASSERT_TRUE(spz::packGaussians(cloud, packed));
    const spz::Array<uint8_t> content = spz::serializePackedGaussians(packed);
    std::mt19937 rng(99);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> damaged(content.begin(), content.end());
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // Odd rounds damage only the 16 header bytes; even rounds may damage any byte.
            const size_t at = rng() % (round % 2 ? 16 : damaged.size());  // header or anywhere
            damaged[at] = static_cast<uint8_t>(rng());
        }
        // Every third round also truncates the content to a random length.
        if (round % 3 == 0) damaged.resize(rng() % (damaged.size() + 1));
        const std::vector<uint8_t> gz = gzip(damaged);
        GaussianCloud out;
        bool ok = false;
        captureStdout([&] { ok = spz::loadSpz(gz.data(), gz.size(), out); });
        // Every outcome must leave a consistent record, and a failed read must leave an empty one.
        EXPECT_TRUE(out.consistent()) << round;
        if (!ok) {
            EXPECT_EQ(out.numPoints, 0) << round;
        }
        // The same bytes, damaged after compression.
        std::vector<uint8_t> raw = gzip(std::vector<uint8_t>(content.begin(), content.end()));
        // XOR with a value from 1 to 255 always changes the chosen byte.
        raw[rng() % raw.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        captureStdout([&] { ok = spz::loadSpz(raw.data(), raw.size(), out); });
        EXPECT_TRUE(out.consistent()) << round;
    }
}
