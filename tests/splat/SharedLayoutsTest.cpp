// The ".splat" layout and the chunk-quantised "compressed PLY": files
// encoded here from a scene load within each layout's quantisation,
// through the decoders, readPly and LoadSplat, and damaged ones are
// refused with a message.
#include "SplatFixtures.h"
#include "QrnWriter.h"
#include "TarnixEngine.h"
#include "splat/SharedSplatLayouts.h"
#include "splat/SplatPly.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

using namespace splattest;
namespace spz = tarnix::spz;

namespace {

// The degree-0 spherical harmonic constant, 1/(2√π). Both byte layouts store a colour c as 0.5 +
// kC0 * c.
constexpr double kC0 = 0.28209479177387814;

// A scene whose colours stay inside 0..1 once mapped to the byte layouts.
GaussianCloud sharedScene(int count, int degree, uint32_t seed)
{
    GaussianCloud c = randomCloud(count, degree, 30.0f, seed);
    for (float& v : c.colors) v *= 0.5f;
    for (float& v : c.sh) v *= 0.5f;
    return c;
}

uint8_t byteOf(double unit)
{
    // Rounds to the nearest of 256 steps and clamps, so 0.5 gives lround(127.5) = 128, and
    // anything above 1 gives 255.
    return static_cast<uint8_t>(std::clamp(std::lround(unit * 255.0), 0L, 255L));
}

template <class T>
void append(std::string& out, T v)
{
    // Appends the value's bytes in host order with no swap; the compressed header declares little
    // endian.
    char b[sizeof v];
    std::memcpy(b, &v, sizeof v);
    out.append(b, sizeof v);
}

// Each splat is 32 bytes: three float positions, three float scales, three colour bytes, one
// opacity byte and four rotation bytes. The cloud's scales are written through exp and its opacity
// through sigmoid.
std::string dotSplat(const GaussianCloud& c)
{
    std::string out;
    for (int i = 0; i < c.numPoints; ++i) {
        for (int k = 0; k < 3; ++k) append<float>(out, c.positions[3 * i + k]);
        for (int k = 0; k < 3; ++k) append<float>(out, std::exp(c.scales[3 * i + k]));
        for (int k = 0; k < 3; ++k) out += static_cast<char>(byteOf(0.5 + kC0 * c.colors[3 * i + k]));
        out += static_cast<char>(byteOf(sigmoid(c.alphas[i])));
        const float* q = &c.rotations[4 * i];
        // The rotation is written w first, each component as v * 128 + 128 clamped to a byte, so 0
        // gives 128 and 1 clamps to 255.
        for (float v : {q[3], q[0], q[1], q[2]})
            out += static_cast<char>(std::clamp(std::lround(v * 128.0 + 128.0), 0L, 255L));
    }
    return out;
}

uint32_t quantise(double v, double lo, double hi, int bits)
{
    // Maps the span lo..hi onto 0..2^bits - 1, and an empty span gives 0. With 10 bits, a value
    // halfway gives lround(511.5) = 512.
    const uint32_t top = (1u << bits) - 1;
    const double t = hi > lo ? (v - lo) / (hi - lo) : 0.0;
    return static_cast<uint32_t>(std::clamp(std::lround(t * top), 0L, static_cast<long>(top)));
}

// The compressed layout; colour bounds per chunk when `colourBounds`.
std::string compressedPly(const GaussianCloud& c, bool colourBounds)
{
    // Each chunk bounds 256 vertices, so 600 vertices need 3 chunks. rest is the number of rest
    // floats per splat.
    const int n = c.numPoints, chunks = (n + 255) / 256;
    const int rest = n > 0 ? static_cast<int>(c.sh.size() / static_cast<size_t>(n)) : 0;
    std::string h = "ply\nformat binary_little_endian 1.0\nelement chunk " + std::to_string(chunks) + "\n";
    std::vector<std::string> bounds = {"min_x", "min_y", "min_z", "max_x", "max_y", "max_z",
                                       "min_scale_x", "min_scale_y", "min_scale_z",
                                       "max_scale_x", "max_scale_y", "max_scale_z"};
    if (colourBounds)
        for (const char* b : {"min_r", "min_g", "min_b", "max_r", "max_g", "max_b"}) bounds.push_back(b);
    for (const auto& b : bounds) h += "property float " + b + "\n";
    h += "element vertex " + std::to_string(n) + "\n";
    for (const char* p : {"packed_position", "packed_rotation", "packed_scale", "packed_color"})
        h += std::string("property uint ") + p + "\n";
    if (rest > 0) {
        h += "element sh " + std::to_string(n) + "\n";
        for (int k = 0; k < rest; ++k) h += "property uchar f_rest_" + std::to_string(k) + "\n";
    }
    h += "end_header\n";
    std::string body;
    std::vector<std::array<float, 18>> chunkBounds(chunks);
    for (int ch = 0; ch < chunks; ++ch) {
        auto& b = chunkBounds[ch];
        // Position and scale bounds start inverted so the first vertex sets both ends. Colour
        // bounds are fixed at 0..1 and reach the file only when colourBounds adds their six names,
        // since the loop below writes one value per bound name.
        for (int k = 0; k < 6; ++k) b[k] = k < 3 ? 1e30f : -1e30f;
        for (int k = 6; k < 12; ++k) b[k] = k < 9 ? 1e30f : -1e30f;
        for (int k = 12; k < 18; ++k) b[k] = k < 15 ? 0.0f : 1.0f;
        for (int i = ch * 256; i < std::min(n, ch * 256 + 256); ++i)
            for (int k = 0; k < 3; ++k) {
                b[k] = std::min(b[k], c.positions[3 * i + k]);
                b[3 + k] = std::max(b[3 + k], c.positions[3 * i + k]);
                b[6 + k] = std::min(b[6 + k], c.scales[3 * i + k]);
                b[9 + k] = std::max(b[9 + k], c.scales[3 * i + k]);
            }
        for (size_t k = 0; k < bounds.size(); ++k) append<float>(body, b[k]);
    }
    for (int i = 0; i < n; ++i) {
        const auto& b = chunkBounds[i / 256];
        const float* p = &c.positions[3 * i];
        const float* s = &c.scales[3 * i];
        // Positions pack into 11, 10 and 11 bits: x in bits 21 to 31, y in 11 to 20 and z in 0 to
        // 10, each relative to its chunk's span.
        append<uint32_t>(body, quantise(p[0], b[0], b[3], 11) << 21 | quantise(p[1], b[1], b[4], 10) << 11 |
                                   quantise(p[2], b[2], b[5], 11));
        const float* q = &c.rotations[4 * i];
        // The largest of w, x, y, z by magnitude is dropped and its index kept in the top two
        // bits. The sign flip makes it positive so it can be rebuilt from the other three. Each of
        // those then lies within ±1/√2 and maps to 10 bits at shifts 20, 10 and 0.
        const double wxyz[4] = {q[3], q[0], q[1], q[2]};
        int largest = 0;
        for (int k = 1; k < 4; ++k)
            if (std::fabs(wxyz[k]) > std::fabs(wxyz[largest])) largest = k;
        const double sign = wxyz[largest] < 0 ? -1.0 : 1.0;
        uint32_t word = static_cast<uint32_t>(largest) << 30;
        int shift = 20;
        for (int k = 0; k < 4; ++k) {
            if (k == largest) continue;
            word |= quantise(sign * wxyz[k] / std::sqrt(2.0) + 0.5, 0.0, 1.0, 10) << shift;
            shift -= 10;
        }
        append<uint32_t>(body, word);
        // Scales pack the same 11-10-11 way, against the chunk's scale bounds.
        append<uint32_t>(body, quantise(s[0], b[6], b[9], 11) << 21 | quantise(s[1], b[7], b[10], 10) << 11 |
                                   quantise(s[2], b[8], b[11], 11));
        // Opacity fills the low byte, and red, green and blue the bytes at shifts 24, 16 and 8.
        uint32_t colour = byteOf(sigmoid(c.alphas[i]));
        for (int k = 0; k < 3; ++k) colour |= static_cast<uint32_t>(byteOf(0.5 + kC0 * c.colors[3 * i + k])) << (24 - 8 * k);
        append<uint32_t>(body, colour);
    }
    // per is the number of coefficients per channel. The sh element stores each splat's bytes
    // channel by channel, while the cloud interleaves them.
    const int per = rest / 3;
    for (int i = 0; i < n && rest > 0; ++i)
        for (int ch = 0; ch < 3; ++ch)
            for (int k = 0; k < per; ++k) {
                // Values from -4 to 4 map onto 0..1 and then to a byte; 0 gives lround(127.5) =
                // 128.
                const double t = c.sh[static_cast<size_t>(rest * i + 3 * k + ch)] / 8.0 + 0.5;
                body += static_cast<char>(std::clamp(std::lround(t * 256.0 - 0.5), 0L, 255L));
            }
    return h + body;
}

// position, scale, colour and sh are absolute tolerances for each component.
void expectNearScene(const GaussianCloud& in, const GaussianCloud& out, float position, float scale, float colour,
                     float sh)
{
    ASSERT_EQ(out.numPoints, in.numPoints);
    ASSERT_EQ(out.shDegree, in.shDegree);
    ASSERT_TRUE(out.consistent());
    for (size_t i = 0; i < in.positions.size(); ++i) {
        ASSERT_NEAR(out.positions[i], in.positions[i], position) << i;
        ASSERT_NEAR(out.scales[i], in.scales[i], scale) << i;
        ASSERT_NEAR(out.colors[i], in.colors[i], colour) << i;
    }
    for (int i = 0; i < in.numPoints; ++i) {
        // Opacity is compared after sigmoid, within half a byte step, because both layouts store
        // sigmoid(alpha) as one byte.
        ASSERT_NEAR(sigmoid(out.alphas[i]), sigmoid(in.alphas[i]), 0.5f / 255 + 1e-4f) << i;
        float dot = 0;
        // q and -q are the same rotation, and the compressed encoding may flip the sign, so only
        // |dot| near 1 is required.
        for (int k = 0; k < 4; ++k) dot += in.rotations[4 * i + k] * out.rotations[4 * i + k];
        ASSERT_GT(std::fabs(dot), 0.999f) << i;
    }
    for (size_t i = 0; i < in.sh.size(); ++i) ASSERT_NEAR(out.sh[i], in.sh[i], sh) << i;
}

} // namespace

TEST(DotSplat, LoadsWithinItsQuantisation)
{
    // Degree 0, because .splat holds no rest coefficients.
    const GaussianCloud scene = sharedScene(300, 0, 4);
    const std::string bytes = dotSplat(scene);
    GaussianCloud back;
    std::string error;
    ASSERT_TRUE(spz::decodeDotSplat(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), back, error))
        << error;
    // Positions are stored as floats and must come back exactly; a colour may be off by half a
    // byte step divided by kC0.
    expectNearScene(scene, back, 0.0f, 1e-5f, 0.5f / 255 / kC0 + 1e-4f, 0.0f);
    EXPECT_TRUE(std::equal(scene.positions.begin(), scene.positions.end(), back.positions.begin()));
}

TEST(CompressedPly, LoadsWithinItsQuantisationThroughReadPly)
{
    // Both chunk header variants and degrees 0, 1 and 3 go through readPly. 600 vertices span
    // three chunks, the last one only partly filled.
    for (bool colourBounds : {false, true})
        for (int degree : {0, 1, 3}) {
            const GaussianCloud scene = sharedScene(600, degree, 7 + degree);
            qrntest::TempDir dir;
            const auto path = dir.file("scene.compressed.ply");
            writeFileBytes(path, compressedPly(scene, colourBounds));
            GaussianCloud back;
            // Beyond positions, the tolerances allow scales one 10-bit step over a span of up to
            // 14, and rest coefficients half a byte step over their range of 8.
            std::string out = captureStdout([&] { ASSERT_TRUE(spz::readPly(utf8(path), back)); });
            // 10 or 11 bits over a chunk's span of up to 60 units.
            expectNearScene(scene, back, 60.0f / 1023 + 1e-3f, 14.0f / 1023 + 1e-3f, 0.5f / 255 / kC0 + 1e-3f,
                            0.5f / 256 * 8 + 1e-4f);
        }
}

// LoadSplat must recognise .splat by its extension and the compressed layout by its header,
// whether or not the name ends in .ply.
TEST(SharedLayouts, LoadSplatTakesThemBySignatureAndExtension)
{
    qrntest::TempDir dir;
    const GaussianCloud scene = sharedScene(40, 1, 3);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"scene.splat", dotSplat(scene)},
        {"scene.ply", compressedPly(scene, true)},
        {"compressed-without-extension", compressedPly(scene, false)},
    };
    for (const Case& c : cases) {
        const auto path = dir.file(c.name);
        writeFileBytes(path, c.bytes);
        int id = -1;
        const std::string out = captureStdout([&] { id = LoadSplat(path.wstring().c_str(), -1); });
        // A positive id means the file loaded; the damaged cases show that a refused file gives
        // -1.
        EXPECT_GT(id, 0) << c.name << ": " << out;
        double box[6];
        GetSplatBoundingBox(id, box);
        EXPECT_LE(box[0], -25.0) << c.name;
        CloseSplat(id);
    }
}

namespace {

// dotSplat picks the .splat reader and file name. message is a piece of text that both the direct
// reader and LoadSplat must print.
struct Damaged {
    const char* name;
    std::function<std::string()> bytes;
    bool dotSplat;
    const char* message;
};

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    text.replace(text.find(from), from.size(), to);
    return text;
}

// The sizes behind the messages: 3 splats make 96 bytes plus one extra; 600 vertices need 3 chunks
// while 2 bound only 512; and 4294967295 is the largest 32-bit unsigned count.
const Damaged kDamaged[] = {
    {"SplatOfOddSize", [] { return dotSplat(sharedScene(3, 0, 1)) + "x"; }, true,
     "97 bytes are not a whole number of 32-byte splats"},
    {"TooFewChunks", [] { return replaced(compressedPly(sharedScene(600, 0, 1), false), "chunk 3", "chunk 2"); }, false,
     "2 chunks cannot bound 600 splats"},
    {"NoPackedColour",
     [] { return replaced(compressedPly(sharedScene(10, 0, 1), false), "packed_color", "packed_other"); }, false,
     "no packed_color"},
    {"PackedAsFloat",
     [] {
         return replaced(compressedPly(sharedScene(10, 0, 1), false), "property uint packed_scale",
                         "property float packed_scale");
     },
     false, "packed_scale is not a 32-bit integer"},
    {"ShOfAnotherCount",
     [] { return replaced(compressedPly(sharedScene(10, 1, 1), false), "element sh 10", "element sh 9"); }, false,
     "the sh element has 9 items for 10 splats"},
    {"ChunkBoundMissing",
     [] { return replaced(compressedPly(sharedScene(10, 0, 1), false), "property float max_scale_y\n", ""); },
     false, "the chunk element has no max_scale_y"},
    {"VerticesCutShort",
     [] {
         std::string f = compressedPly(sharedScene(300, 0, 1), false);
         // 300 splats at degree 0 have no sh element, so dropping 9 bytes cuts into the last
         // vertex's 16.
         f.resize(f.size() - 9);
         return f;
     },
     false, "shorter than its 300 vertices"},
    {"HugeVertexCount",
     [] { return replaced(compressedPly(sharedScene(10, 0, 1), false), "element vertex 10", "element vertex 4294967295"); },
     false, "shorter than its 4294967295 vertices"},
};

class SharedLayoutsDamaged : public testing::TestWithParam<Damaged> {};

} // namespace

TEST_P(SharedLayoutsDamaged, IsRefusedWithItsMessage)
{
    const Damaged& c = GetParam();
    qrntest::TempDir dir;
    const auto path = dir.file(c.dotSplat ? "bad.splat" : "bad.ply");
    writeFileBytes(path, c.bytes());
    // The target starts with two splats, so the test can see that a refused read leaves it empty.
    GaussianCloud cloud = randomCloud(2, 0, 1.0f, 1);
    bool read = true;
    std::string out;
    if (c.dotSplat) {
        std::string error;
        read = spz::readDotSplatFile(utf8(path), cloud, error);
        out = error;
    } else {
        out = captureStdout([&] { read = spz::readPly(utf8(path), cloud); });
    }
    EXPECT_FALSE(read);
    EXPECT_EQ(cloud.numPoints, 0);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    int id = 0;
    // LoadSplat must refuse the same file with -1 and print the same reason.
    out = captureStdout([&] { id = LoadSplat(path.wstring().c_str(), -1); });
    EXPECT_EQ(id, -1);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedLayoutsDamaged, testing::ValuesIn(kDamaged),
                         [](const auto& info) { return std::string(info.param.name); });
