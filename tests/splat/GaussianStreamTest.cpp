// The streaming PLY reader behind OpenGaussianFile, ReadGaussianData and
// CloseGaussianFile: column mapping, reading in order, bounds of every
// write, and the headers it refuses.
#include "SplatFixtures.h"
#include "QrnWriter.h"
#include "TarnixEngine.h"

#include <cmath>
#include <random>

using namespace splattest;

namespace {

// Every output buffer starts filled with this value, so any slot that still holds it after a call
// was never written by the reader.
constexpr float kUntouched = -12345.0f;

// A file of `count` vertices whose every value names its vertex and column:
// vertex * 1000 + column.
std::filesystem::path writeStreamFile(const qrntest::TempDir& dir, int count, const std::vector<std::string>& names,
                                      const std::vector<std::string>& extra = {})
{
    const auto path = dir.file("stream.ply");
    std::vector<float> rows(names.size() * static_cast<size_t>(count));
    // Index i falls in row i / columns and column i % columns. With 17 columns, index 40 is vertex
    // 2, column 6, and is stored as 2006; cell() computes the same number back.
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<float>(i / names.size() * 1000 + i % names.size());
    // The header text is followed directly by the rows, written as raw 4-byte floats, row after
    // row in column order.
    writeFileBytes(path, plyHeader(count, names, extra), rows.data(), rows.size() * 4);
    return path;
}

float cell(int vertex, const std::vector<std::string>& names, const std::string& name)
{
    // The column is the name's position in names, which is the order writeStreamFile wrote the
    // values in.
    const auto column = std::find(names.begin(), names.end(), name) - names.begin();
    return static_cast<float>(vertex * 1000 + column);
}

class GaussianStreamTest : public testing::Test {
protected:
    // Closing after every test keeps a stream opened by one test from being read by the next.
    void TearDown() override { CloseGaussianFile(); }
    int open(const std::filesystem::path& path)
    {
        int count = 0;
        // Whatever OpenGaussianFile prints is kept in output, so tests can compare its exact
        // message.
        output = captureStdout([&] { count = OpenGaussianFile(utf8(path).c_str()); });
        return count;
    }
    qrntest::TempDir dir;
    std::string output;
};

} // namespace

TEST_F(GaussianStreamTest, NineRestPropertiesFillFloats11To19AndLeaveTheRest)
{
    // Nine rest properties fill only part of the 56 floats each vertex gets, and the slots after
    // them must stay untouched.
    const std::vector<std::string> names = splatProperties(9);
    ASSERT_EQ(open(writeStreamFile(dir, 5, names)), 5);
    EXPECT_EQ(output, "Opened : 5\n");
    std::vector<double> positions(3 * 5, kUntouched);
    std::vector<float> attributes(56 * 5, kUntouched);
    ASSERT_EQ(ReadGaussianData(0, 5, positions.data(), attributes.data()), 5);
    for (int v = 0; v < 5; ++v) {
        const float* a = &attributes[56 * static_cast<size_t>(v)];
        EXPECT_EQ(positions[3 * v], cell(v, names, "x"));
        EXPECT_EQ(positions[3 * v + 2], cell(v, names, "z"));
        // Attributes begin with the three DC colours, opacity, three scales and the rotation with
        // rot_0 moved to the end, eleven floats in all.
        const char* fixed[] = {"f_dc_0",  "f_dc_1", "f_dc_2", "opacity", "scale_0", "scale_1",
                               "scale_2", "rot_1",  "rot_2",  "rot_3",   "rot_0"};
        for (int k = 0; k < 11; ++k) EXPECT_EQ(a[k], cell(v, names, fixed[k])) << fixed[k];
        // The file lists rest coefficients channel by channel, while the output interleaves them
        // coefficient by coefficient. a[11 + 3j + c] holds f_rest_(3c + j), so j = 1, c = 2 puts
        // f_rest_7 at a[18].
        for (int j = 0; j < 3; ++j)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(a[11 + 3 * j + c], cell(v, names, "f_rest_" + std::to_string(3 * c + j)));
        for (int k = 20; k < 56; ++k) EXPECT_EQ(a[k], kUntouched) << k;
    }
}

TEST_F(GaussianStreamTest, ReadsFromTheCurrentPositionAndNeverPastWhatWasAsked)
{
    // With 45 rest properties all 56 attribute slots are filled. The buffers hold 21 vertices, so
    // the slot just past each read can be checked.
    const std::vector<std::string> names = splatProperties(45);
    ASSERT_EQ(open(writeStreamFile(dir, 100, names)), 100);
    std::vector<double> positions(3 * 21, kUntouched);
    std::vector<float> attributes(56 * 21, kUntouched);
    // start 90 of 100: at most 10 vertices, taken from where the file stands.
    EXPECT_EQ(ReadGaussianData(90, 20, positions.data(), attributes.data()), 10);
    // The start index only caps the count. The values come from vertex 0, where the newly opened
    // file stands.
    EXPECT_EQ(positions[0], cell(0, names, "x"));
    EXPECT_EQ(positions[3 * 9], cell(9, names, "x"));
    EXPECT_EQ(positions[3 * 10], kUntouched);
    EXPECT_EQ(attributes[56 * 10], kUntouched);
    // Slot 55 is coefficient 14 of channel 2, which with 15 coefficients per channel is f_rest_44.
    EXPECT_EQ(attributes[56 * 9 + 55], cell(9, names, "f_rest_44"));
    // In order from there; the last call stops at the last vertex.
    int read = 10;
    // Starting at 10 in steps of 21, the calls begin at 10, 31, 52, 73 and 94, and the last one
    // returns 6 instead of 21.
    while (read < 100) {
        const int got = ReadGaussianData(read, 21, positions.data(), attributes.data());
        ASSERT_GT(got, 0);
        EXPECT_EQ(positions[0], cell(read, names, "x"));
        read += got;
    }
    EXPECT_EQ(read, 100);
    // Once all 100 vertices are read, the stream does not go back to vertex 0, so a request
    // starting at 0 yields nothing.
    EXPECT_EQ(ReadGaussianData(0, 50, positions.data(), attributes.data()), 0);
}

TEST_F(GaussianStreamTest, OutOfRangeArgumentsWriteNothing)
{
    // Each call below is out of range by itself: a negative start, a start equal to the count, a
    // zero count and a negative count.
    ASSERT_EQ(open(writeStreamFile(dir, 10, splatProperties(0))), 10);
    std::vector<double> positions(3, kUntouched);
    std::vector<float> attributes(56, kUntouched);
    EXPECT_EQ(ReadGaussianData(-1, 1, positions.data(), attributes.data()), 0);
    EXPECT_EQ(ReadGaussianData(10, 1, positions.data(), attributes.data()), 0);
    EXPECT_EQ(ReadGaussianData(0, 0, positions.data(), attributes.data()), 0);
    EXPECT_EQ(ReadGaussianData(0, -5, positions.data(), attributes.data()), 0);
    EXPECT_EQ(positions[0], kUntouched);
    EXPECT_EQ(attributes[0], kUntouched);
    CloseGaussianFile();
    // After closing, a read returns 0 and leaves the buffers alone.
    EXPECT_EQ(ReadGaussianData(0, 1, positions.data(), attributes.data()), 0);
    EXPECT_EQ(positions[0], kUntouched);
}

TEST_F(GaussianStreamTest, AFileCutShortAfterOpeningYieldsOnlyWholeVertices)
{
    const std::vector<std::string> names = splatProperties(0);
    const auto path = writeStreamFile(dir, 10, names);
    ASSERT_EQ(open(path), 10);
    // A row with no rest properties is 17 floats. This cuts three whole rows plus 5 bytes of a
    // fourth, leaving 6 whole vertices of the 10 that open had already accepted.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 17 * 4 * 3 - 5);
    std::vector<double> positions(3 * 10, kUntouched);
    int got = 0;
    // The attribute buffer is null, so only positions are checked. Output is captured so nothing
    // the short read prints reaches the test log.
    captureStdout([&] { got = ReadGaussianData(0, 10, positions.data(), nullptr); });
    EXPECT_EQ(got, 6);
    EXPECT_EQ(positions[3 * 5], cell(5, names, "x"));
    EXPECT_EQ(positions[3 * 6], kUntouched);
    // After the short read the stream is at its end, and further reads return 0.
    EXPECT_EQ(ReadGaussianData(6, 4, positions.data(), nullptr), 0);
}

namespace {

// One header that OpenGaussianFile must accept or refuse. PrintTo makes gtest show the case name
// instead of the struct's bytes.
struct OpenCase {
    const char* name;
    std::function<std::string()> header;  // whole header text
    int vertices;                         // rows written after it
    int expected;                         // OpenGaussianFile's result
    const char* message;                  // expected output, exactly
    friend void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }
};

// Builds a valid header for declared vertices with three rest properties, then swaps the first
// occurrence of from for to; from must appear in it.
std::string headerWith(const std::string& from, const std::string& to, int declared = 4)
{
    std::string h = plyHeader(declared, splatProperties(3));
    h.replace(h.find(from), from.size(), to);
    return h;
}

// Drops the first column named drop, which must be present.
std::vector<std::string> without(std::vector<std::string> names, const std::string& drop)
{
    names.erase(std::find(names.begin(), names.end(), drop));
    return names;
}

// Messages are compared whole. Each missing name prints its own GetIndex Error line before the
// group's summary line, and FewerRowsThanDeclared shows that open itself checks that the declared
// rows are on disk.
const OpenCase kOpenCases[] = {
    {"ThreeCommentsAfterPly",
     [] { return headerWith("ply\n", "ply\ncomment a\ncomment b\ncomment c\n"); }, 4, 4, "Opened : 4\n"},
    {"UcharPropertyIsRead",
     [] { return headerWith("property float f_dc_1", "property uchar f_dc_1"); }, 4, 4, "Opened : 4\n"},
    {"UnknownType", [] { return headerWith("property float f_dc_1", "property float128 f_dc_1"); }, 4, 0,
     "PLY header refused: unsupported property data type: float128\n"},
    {"NotPly", [] { return headerWith("ply\n", "plz\n"); }, 4, 0, "Not PLY file\n"},
    {"WrongFormat", [] { return headerWith("binary_little_endian", "binary_middle_endian"); }, 4, 0,
     "Wrong Format\n"},
    {"MissingElementVertex", [] { return headerWith("element vertex", "element face"); }, 4, 0,
     "Missing Element Vertex\n"},
    {"NoPoints", [] { return headerWith("vertex 4", "vertex 0"); }, 4, 0, "No Points\n"},
    {"NegativeCount", [] { return headerWith("vertex 4", "vertex -2"); }, 4, 0, "No Points\n"},
    {"MissingScale",
     [] { return plyHeader(4, without(splatProperties(3), "scale_1")); }, 4, 0, "GetIndex Error\nEmpty ScaleIDX\n"},
    {"MissingPositionAndOpacity",
     [] { return plyHeader(4, without(without(splatProperties(3), "y"), "opacity")); }, 4, 0,
     "GetIndex Error\nGetIndex Error\nEmpty IDX\n"},
    {"MissingColour", [] { return plyHeader(4, without(splatProperties(3), "f_dc_2")); }, 4, 0,
     "GetIndex Error\nEmpty colorIDX\n"},
    {"FewerRowsThanDeclared", [] { return plyHeader(400, splatProperties(3)); }, 4, 0,
     "Vertex data shorter than 400 vertices\n"},
    {"NoEndHeader", [] { return headerWith("end_header\n", ""); }, 0, 0, "Missing end_header\n"},
};

class GaussianStreamOpen : public testing::TestWithParam<OpenCase> {};

} // namespace

TEST_P(GaussianStreamOpen, AnswersWithItsCountAndMessage)
{
    const OpenCase& c = GetParam();
    qrntest::TempDir dir;
    const auto path = dir.file("open.ply");
    // Each row is 20 floats, one for each column of the three-rest header, so every accepted case
    // has all its declared rows. The uchar case is left with a few spare bytes at the end.
    const std::vector<float> rows(static_cast<size_t>(c.vertices) * 20, 1.0f);
    writeFileBytes(path, c.header(), rows.data(), rows.size() * 4);
    int count = -1;
    const std::string out = captureStdout([&] { count = OpenGaussianFile(utf8(path).c_str()); });
    EXPECT_EQ(count, c.expected);
    EXPECT_EQ(out, c.message);
    std::vector<double> positions(3, kUntouched);
    // A refused file leaves no stream open, so a read returns 0.
    if (c.expected == 0) {
        EXPECT_EQ(ReadGaussianData(0, 1, positions.data(), nullptr), 0);
    }
    CloseGaussianFile();
}

INSTANTIATE_TEST_SUITE_P(Cases, GaussianStreamOpen, testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GaussianStreamMissing, MissingFileIsNotGood)
{
    qrntest::TempDir dir;
    int count = -1;
    // The path names a file that does not exist.
    const std::string out =
        captureStdout([&] { count = OpenGaussianFile(utf8(dir.file("none.ply")).c_str()); });
    EXPECT_EQ(count, 0);
    EXPECT_EQ(out, "PLY Not Good\n");
    // A null path is refused with 0 as well.
    EXPECT_EQ(OpenGaussianFile(nullptr), 0);
}

TEST(GaussianStreamHostileRandom, DamagedFilesNeverWriteBeyondTheBuffers)
{
    qrntest::TempDir dir;
    const std::vector<std::string> names = splatProperties(9);
    const auto good = writeStreamFile(dir, 8, names);
    const std::vector<uint8_t> bytes = readFileBytes(good);
    const size_t headerEnd = plyHeader(8, names).size();
    const auto path = dir.file("damaged.ply");
    // A fixed seed produces the same 300 damaged files on every run.
    std::mt19937 rng(17);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> damaged = bytes;
        // Two random header bytes become characters from '0' to 'z', which can turn digits,
        // keywords and types into other ones.
        for (int e = 0; e < 2; ++e) damaged[rng() % headerEnd] = static_cast<uint8_t>('0' + rng() % 75);
        // Every fourth round also cuts the file to a random length, anywhere from empty to whole.
        if (round % 4 == 0) damaged.resize(rng() % (damaged.size() + 1));
        writeFileBytes(path, damaged);
        // One guard vertex past the 8 asked for must stay as it was.
        std::vector<double> positions(3 * 9, kUntouched);
        std::vector<float> attributes(56 * 9, kUntouched);
        captureStdout([&] {
            const int count = OpenGaussianFile(utf8(path).c_str());
            // A read may never report more vertices than open found, nor more than were asked for.
            EXPECT_LE(ReadGaussianData(0, 8, positions.data(), attributes.data()), std::min(count, 8));
            CloseGaussianFile();
        });
        // Slot 8 is the guard vertex; if it changed, the reader wrote past the 8 vertices
        // requested.
        EXPECT_EQ(positions[3 * 8], kUntouched) << round;
        EXPECT_EQ(attributes[56 * 8], kUntouched) << round;
    }
}
