// The splat PLY reader and writer: the written layout, the degree taken
// from the rest coefficients, property order, and hostile headers.
#include "SplatFixtures.h"
#include "QrnWriter.h"
#include "splat/SplatPly.h"

#include <cstring>
#include <random>

using namespace splattest;
namespace spz = tarnix::spz;

TEST(SplatPly, WrittenFileFollowsTheStandardLayout)
{
    qrntest::TempDir dir;
    // Two points at degree 1 give 9 rest fields, 3 coefficients for each of 3 channels.
    const GaussianCloud cloud = randomCloud(2, 1, 5.0f, 21);
    const auto path = dir.file("two.ply");
    ASSERT_TRUE(spz::writeSplatPly(cloud, utf8(path)));
    const std::vector<uint8_t> bytes = readFileBytes(path);
    const std::string header = plyHeader(2, splatProperties(9));
    // Each row is 26 floats (17 fixed names plus 9 rest), 4 bytes each, with nothing after the
    // last row.
    ASSERT_EQ(bytes.size(), header.size() + 2 * 26 * 4);
    // The header must match byte for byte, property order included.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(header.size())), header);
    for (int i = 0; i < 2; ++i) {
        float row[26];
        std::memcpy(row, bytes.data() + header.size() + 26 * 4 * i, sizeof row);
        EXPECT_EQ(row[0], cloud.positions[3 * i]);
        EXPECT_EQ(row[2], cloud.positions[3 * i + 2]);
        // The normals nx and nz are written as zeros.
        EXPECT_EQ(row[3], 0.0f);
        EXPECT_EQ(row[5], 0.0f);
        // The cloud keeps channels interleaved (coefficient k of channel c at sh[9i + 3k + c]), so
        // for i = 0, c = 1, k = 2 the file's f_rest_5 (row[14]) must equal sh[7].
        EXPECT_EQ(row[6], cloud.colors[3 * i]);
        // Rest coefficients grouped by channel: f_rest_(3c + k) = coefficient k of channel c.
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(row[9 + 3 * c + k], cloud.sh[9 * i + 3 * k + c]);
        // Opacity, scales and rotations follow the rest fields, from row[18] on.
        EXPECT_EQ(row[18], cloud.alphas[i]);
        EXPECT_EQ(row[19], cloud.scales[3 * i]);
        EXPECT_EQ(row[22], cloud.rotations[4 * i + 3]);  // rot_0 = w
        EXPECT_EQ(row[23], cloud.rotations[4 * i]);      // rot_1 = x
        EXPECT_EQ(row[25], cloud.rotations[4 * i + 2]);
    }
}

namespace {

// A count of rest fields in the file and the degree the reader must derive from it; PrintTo names
// the case in gtest messages.
struct DegreeCase {
    int rest;    // f_rest_ properties in the file
    int degree;  // degree read
    friend void PrintTo(const DegreeCase& c, std::ostream* os) { *os << "rest " << c.rest; }
};

class SplatPlyDegree : public testing::TestWithParam<DegreeCase> {};

} // namespace

TEST_P(SplatPlyDegree, ComesFromTheRestCoefficientsPerChannel)
{
    const DegreeCase c = GetParam();
    qrntest::TempDir dir;
    // Properties in an unusual order: the reader goes by name.
    std::vector<std::string> names = splatProperties(c.rest);
    // Reversing the order checks that the reader finds fields by name, not by column.
    std::reverse(names.begin(), names.end());
    const int stride = static_cast<int>(names.size());
    const int count = 3;
    std::vector<float> rows(static_cast<size_t>(stride * count));
    // Values are whole numbers below 3000, exact in float, and depend on both the vertex and the
    // name.
    auto value = [](int vertex, const std::string& name) {
        return static_cast<float>(vertex * 1000 + static_cast<int>(std::hash<std::string>()(name) % 997));
    };
    for (int v = 0; v < count; ++v)
        for (int p = 0; p < stride; ++p) rows[static_cast<size_t>(v * stride + p)] = value(v, names[p]);
    const auto path = dir.file("degree.ply");
    // The body is count rows of stride floats with no padding.
    writeFileBytes(path, plyHeader(count, names), rows.data(), rows.size() * 4);
    GaussianCloud cloud;
    std::string out = captureStdout([&] { ASSERT_TRUE(spz::readPly(utf8(path), cloud)); });
    EXPECT_NE(out.find("[SPZ] Loading 3 points"), std::string::npos);
    ASSERT_EQ(cloud.shDegree, c.degree);
    ASSERT_TRUE(cloud.consistent());
    // perChannel uses integer division: for rest 21 it is 7, and degree 1 reads f_rest_0-2, 7-9
    // and 14-16, leaving the others unread.
    const int perChannel = c.rest / 3, shDim = spz::shCoefficientsForDegree(c.degree);
    for (int v = 0; v < count; ++v) {
        EXPECT_EQ(cloud.positions[3 * v + 1], value(v, "y"));
        EXPECT_EQ(cloud.rotations[4 * v], value(v, "rot_1"));
        EXPECT_EQ(cloud.rotations[4 * v + 3], value(v, "rot_0"));
        EXPECT_EQ(cloud.alphas[v], value(v, "opacity"));
        EXPECT_EQ(cloud.scales[3 * v + 2], value(v, "scale_2"));
        EXPECT_EQ(cloud.colors[3 * v + 1], value(v, "f_dc_1"));
        for (int k = 0; k < shDim; ++k)
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_EQ(cloud.sh[static_cast<size_t>(3 * shDim * v + 3 * k + ch)],
                          value(v, "f_rest_" + std::to_string(ch * perChannel + k)));
    }
}

// The cases give the rule: with p = rest / 3 fields per channel, the degree is the largest d up to
// 3 whose (d + 1)^2 - 1 coefficients fit in p. Rest 44 gives p = 14, which holds 8 but not 15, so
// degree 2; rest 48 gives 16, capped at degree 3.
INSTANTIATE_TEST_SUITE_P(Cases, SplatPlyDegree,
                         testing::Values(DegreeCase{0, 0}, DegreeCase{6, 0}, DegreeCase{9, 1}, DegreeCase{21, 1},
                                         DegreeCase{24, 2}, DegreeCase{44, 2}, DegreeCase{45, 3},
                                         DegreeCase{48, 3}),
                         [](const auto& info) { return "rest" + std::to_string(info.param.rest); });

TEST(SplatPly, CommentsCarriageReturnsAndLaterElementsAreAccepted)
{
    qrntest::TempDir dir;
    // A later face element with zero entries and a list property follows the vertex element, and
    // the reader must pass over it.
    std::string header = plyHeader(1, splatProperties(0), {"element face 0", "property list uchar int vertex_indices"});
    // Position 4 is just after "ply\n"; the second comment line also ends in a carriage return.
    header.insert(4, "comment made by a test\ncomment second\r\n");
    size_t at = 0;
    while ((at = header.find("property float x\n", at)) != std::string::npos) header.replace(at, 17, "property float x\r\n");
    // 17 floats: one row of the properties with no rest fields.
    const std::vector<float> row(17, 0.25f);
    const auto path = dir.file("comments.ply");
    writeFileBytes(path, header, row.data(), row.size() * 4);
    GaussianCloud cloud;
    captureStdout([&] { ASSERT_TRUE(spz::readPly(utf8(path), cloud)); });
    EXPECT_EQ(cloud.numPoints, 1);
    EXPECT_EQ(cloud.positions[0], 0.25f);
}

TEST(SplatPly, ZeroVerticesIsAnEmptyScene)
{
    qrntest::TempDir dir;
    const auto path = dir.file("empty.ply");
    GaussianCloud empty;
    // resize(0, 3) gives a degree-3 scene with no points.
    empty.resize(0, 3);
    ASSERT_TRUE(spz::writeSplatPly(empty, utf8(path)));
    GaussianCloud cloud;
    captureStdout([&] { EXPECT_TRUE(spz::readPly(utf8(path), cloud)); });
    EXPECT_EQ(cloud.numPoints, 0);
}

namespace {

// One damaged header, the number of body bytes written after it, and a piece of the message the
// reader must print.
struct BadPlyCase {
    const char* name;
    std::string header;
    size_t bodyBytes;
    const char* message;
    friend void PrintTo(const BadPlyCase& c, std::ostream* os) { *os << c.name; }
};

// Removes the first occurrence of drop, which must be present in names.
std::vector<std::string> without(std::vector<std::string> names, const std::string& drop)
{
    names.erase(std::find(names.begin(), names.end(), drop));
    return names;
}

// Replaces the first occurrence of from, which must be present in text.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    text.replace(text.find(from), from.size(), to);
    return text;
}

// Four vertices with 62 properties (17 + 45); kRow is one such row in bytes, 248.
const std::string kGood = plyHeader(4, splatProperties(45));
constexpr size_t kRow = 62 * 4;

class SplatPlyHostile : public testing::TestWithParam<BadPlyCase> {};

} // namespace

TEST_P(SplatPlyHostile, IsRefusedWithItsMessage)
{
    const BadPlyCase& c = GetParam();
    qrntest::TempDir dir;
    const auto path = dir.file("bad.ply");
    const std::vector<uint8_t> body(c.bodyBytes, 0);
    writeFileBytes(path, c.header, body.data(), body.size());
    // The cloud starts filled, so the test can see that a refused file leaves it empty.
    GaussianCloud cloud = randomCloud(1, 0, 1.0f, 1);
    bool read = true;
    const std::string out = captureStdout([&] { read = spz::readPly(utf8(path), cloud); });
    EXPECT_FALSE(read);
    EXPECT_EQ(cloud.numPoints, 0);
    EXPECT_TRUE(cloud.positions.empty());
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
}

// Most cases change one line of kGood and keep four full rows. NoEndHeader cuts 11 characters,
// exactly "end_header\n"; OneVertexShort leaves the last row one byte short; the two huge declared
// counts come with only 100 body bytes; ElementBeforeVerticesRunsPastTheEnd declares 99999999999
// doubles ahead of the vertices.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplatPlyHostile,
    testing::Values(
        BadPlyCase{"NotPly", "plx\n" + kGood.substr(4), 4 * kRow, "not a .ply file"},
        BadPlyCase{"MiddleEndian", replaced(kGood, "binary_little_endian", "binary_middle_endian"), 4 * kRow,
                   "unsupported .ply format"},
        BadPlyCase{"NoFormatLine", replaced(kGood, "format binary_little_endian 1.0\n", ""), 4 * kRow,
                   "unsupported .ply format: the header has no format line"},
        BadPlyCase{"PropertyBeforeElement", replaced(kGood, "element vertex 4", "property float w\nelement vertex 4"),
                   4 * kRow, "bad property line"},
        BadPlyCase{"ListCountedByFloats",
                   replaced(kGood, "end_header", "element face 1\nproperty list float int idx\nend_header"), 4 * kRow,
                   "unsupported property data type: float"},
        BadPlyCase{"ElementBeforeVerticesRunsPastTheEnd",
                   replaced(kGood, "element vertex 4", "element extra 99999999999\nproperty double v\nelement vertex 4"),
                   4 * kRow, "Unable to load data from"},
        BadPlyCase{"AsciiPromisesBillionsOverFewBytes",
                   replaced(replaced(kGood, "binary_little_endian", "ascii"), "vertex 4", "vertex 2000000000"), 100,
                   "shorter than its 2000000000 vertices"},
        BadPlyCase{"AsciiValueNotANumber", replaced(kGood, "binary_little_endian", "ascii"), 4 * kRow,
                   "not a number"},
        BadPlyCase{"NoVertexElement", replaced(kGood, "element vertex 4", "element face 4"), 4 * kRow,
                   "missing vertex count"},
        BadPlyCase{"NegativeCount", replaced(kGood, "vertex 4", "vertex -3"), 4 * kRow, "invalid vertex count: -3"},
        BadPlyCase{"CountNotANumber", replaced(kGood, "vertex 4", "vertex 4x"), 4 * kRow, "invalid vertex count"},
        BadPlyCase{"HugeCount", replaced(kGood, "vertex 4", "vertex 99999999999999999999"), 4 * kRow,
                   "invalid vertex count"},
        BadPlyCase{"UnknownType", replaced(kGood, "property float f_dc_1", "property half f_dc_1"), 4 * kRow,
                   "unsupported property data type: half"},
        BadPlyCase{"MissingOpacity", plyHeader(4, without(splatProperties(45), "opacity")), 4 * kRow,
                   "Missing field: opacity"},
        BadPlyCase{"MissingRot3", plyHeader(4, without(splatProperties(0), "rot_3")), 4 * kRow,
                   "Missing field: rot_3"},
        BadPlyCase{"OneVertexShort", kGood, 3 * kRow + kRow - 1, "Unable to load data from"},
        BadPlyCase{"PromisesMillionsOverFewBytes", plyHeader(2000000000, splatProperties(45)), 100,
                   "Unable to load data from"},
        BadPlyCase{"NoEndHeader", kGood.substr(0, kGood.size() - 11), 0, "no end_header"},
        BadPlyCase{"UnknownLine", replaced(kGood, "end_header", "bogus\nend_header"), 4 * kRow,
                   "unsupported .ply format"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SplatPly, MissingFileIsReported)
{
    qrntest::TempDir dir;
    const std::string path = utf8(dir.file("none.ply"));
    const std::string out = captureStdout([&] { EXPECT_EQ(spz::readSplatPly(path).numPoints, 0); });
    // The output is exactly the loading line and one error line.
    EXPECT_EQ(out, "[SPZ] Loading: " + path + "\n[SPZ ERROR] Unable to open: " + path + "\n");
}

TEST(SplatPlyHostileRandom, DamagedFilesNeverCrash)
{
    qrntest::TempDir dir;
    const GaussianCloud cloud = randomCloud(6, 1, 3.0f, 12);
    const auto good = dir.file("good.ply"), path = dir.file("damaged.ply");
    ASSERT_TRUE(spz::writeSplatPly(cloud, utf8(good)));
    const std::vector<uint8_t> bytes = readFileBytes(good);
    // The written header equals plyHeader(6, splatProperties(9)), so headerEnd keeps the edits
    // inside header bytes.
    const size_t headerEnd = plyHeader(6, splatProperties(9)).size();
    std::mt19937 rng(5);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> damaged = bytes;
        const int edits = 1 + static_cast<int>(rng() % 3);
        // Each edit writes a byte below 128 at a random header position.
        for (int e = 0; e < edits; ++e) damaged[rng() % headerEnd] = static_cast<uint8_t>(rng() % 128);
        // Every fourth round also truncates the file to a random length from 0 to its full size.
        if (round % 4 == 0) damaged.resize(rng() % (damaged.size() + 1));
        writeFileBytes(path, damaged);
        GaussianCloud out;
        captureStdout([&] { spz::readPly(utf8(path), out); });
        // The read need not succeed; the cloud must only stay consistent.
        EXPECT_TRUE(out.consistent()) << round;
    }
}
