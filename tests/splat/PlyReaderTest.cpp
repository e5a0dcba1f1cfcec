// The one PLY reader behind LoadSplat's PLY path (readPly) and the
// streaming reader (OpenGaussianFile, ReadGaussianData): one scene written
// here in every encoding and shape reads back with the same values through
// both.
#include "SplatFixtures.h"
#include "QrnWriter.h"
#include "TarnixEngine.h"
#include "splat/SplatPly.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace splattest;
namespace spz = tarnix::spz;

namespace {

enum class Encoding { Ascii, Little, Big };

struct Shape {
    const char* name;
    Encoding encoding;
    bool reversed = false;       // properties in reverse order
    bool doublePosition = false; // x, y, z as double
    bool byteColours = false;    // uchar red, green, blue among the properties
    bool elementBefore = false;  // a face element with a list before the vertices
    bool elementAfter = false;   // another element after them
    friend void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }
};

struct Column {
    std::string name;
    std::string type;  // "float", "double" or "uchar"
    // Gives the value written for a vertex index; the uchar colours are computed here rather than
    // taken from the cloud.
    std::function<double(int)> value;
};

// The lambdas keep a reference to the cloud, so the cloud must outlive the returned columns.
std::vector<Column> columnsOf(const GaussianCloud& c, const Shape& s)
{
    std::vector<Column> out;
    const std::string positionType = s.doublePosition ? "double" : "float";
    for (int k = 0; k < 3; ++k)
        out.push_back({std::string(1, "xyz"[k]), positionType, [&c, k](int i) { return c.positions[3 * i + k]; }});
    // These byte colours are not part of the cloud, so both readers must skip them while every
    // other column still lands in its place.
    if (s.byteColours)
        for (const char* n : {"red", "green", "blue"}) out.push_back({n, "uchar", [](int i) { return (i * 37) % 256; }});
    for (int k = 0; k < 3; ++k)
        out.push_back({"f_dc_" + std::to_string(k), "float", [&c, k](int i) { return c.colors[3 * i + k]; }});
    // f_rest_(ch*per + k) reads sh[3*per*i + 3k + ch]: the file groups rest coefficients by
    // channel, while the cloud interleaves the channels. At degree 1, with 3 per channel, ch = 2
    // and k = 1 write sh[9i + 5] as f_rest_7.
    const int per = spz::shCoefficientsForDegree(c.shDegree);
    for (int ch = 0; ch < 3; ++ch)
        for (int k = 0; k < per; ++k)
            out.push_back({"f_rest_" + std::to_string(ch * per + k), "float",
                           [&c, per, k, ch](int i) { return c.sh[static_cast<size_t>(3 * per * i + 3 * k + ch)]; }});
    out.push_back({"opacity", "float", [&c](int i) { return c.alphas[i]; }});
    for (int k = 0; k < 3; ++k)
        out.push_back({"scale_" + std::to_string(k), "float", [&c, k](int i) { return c.scales[3 * i + k]; }});
    // rot_k reads rotations[4i + rotation[k]], so rot_0 is the cloud's fourth component and rot_1
    // to rot_3 are its first three.
    const int rotation[4] = {3, 0, 1, 2};  // rot_0 is w
    for (int k = 0; k < 4; ++k)
        out.push_back({"rot_" + std::to_string(k), "float",
                       [&c, r = rotation[k]](int i) { return c.rotations[4 * i + r]; }});
    if (s.reversed) std::reverse(out.begin(), out.end());
    return out;
}

// Copies the value's bytes in host order and reverses them when big is set.
template <class T>
void appendValue(std::string& out, T v, bool big)
{
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof v);
    if (big) std::reverse(b, b + sizeof v);
    out.append(b, sizeof v);
}

std::string plyOf(const GaussianCloud& c, const Shape& s)
{
    const std::vector<Column> columns = columnsOf(c, s);
    const bool ascii = s.encoding == Encoding::Ascii, big = s.encoding == Encoding::Big;
    std::string h = std::string("ply\nformat ") +
                    (ascii ? "ascii" : big ? "binary_big_endian" : "binary_little_endian") + " 1.0\n";
    // Two faces come before the vertices: one with a three-index list and quality 0.5, one with an
    // empty list and quality 1.5. A reader must walk each list's length to find where the vertices
    // start.
    if (s.elementBefore) h += "element face 2\nproperty list uchar int vertex_indices\nproperty float quality\n";
    h += "element vertex " + std::to_string(c.numPoints) + "\n";
    for (const Column& col : columns) h += "property " + col.type + " " + col.name + "\n";
    if (s.elementAfter) h += "element camera 1\nproperty float fov\n";
    h += "end_header\n";
    std::string body;
    if (s.elementBefore) {
        if (ascii) {
            body += "3 0 1 2 0.5\n0 1.5\n";
        } else {
            body += '\3';
            for (int v : {0, 1, 2}) appendValue<int32_t>(body, v, big);
            appendValue<float>(body, 0.5f, big);
            body += '\0';
            appendValue<float>(body, 1.5f, big);
        }
    }
    for (int i = 0; i < c.numPoints; ++i) {
        for (const Column& col : columns) {
            const double v = col.value(i);
            if (ascii) {
                char text[40];
                // Nine significant digits are enough for a float to read back to the same value,
                // which the exact comparisons in the test depend on.
                std::snprintf(text, sizeof text, col.type == "uchar" ? "%.0f " : "%.9g ", v);
                body += text;
            } else if (col.type == "double") {
                appendValue<double>(body, v, big);
            } else if (col.type == "uchar") {
                body += static_cast<char>(static_cast<uint8_t>(v));
            } else {
                appendValue<float>(body, static_cast<float>(v), big);
            }
        }
        if (ascii) body += "\n";
    }
    // One camera record follows the vertices: a float as text, or four bytes forming one float in
    // binary. Readers must stop at the vertex count and ignore it.
    if (s.elementAfter) body += ascii ? "0.7\n" : std::string(4, '\1');
    return h + body;
}

// The unnamed fields after the encoding are, in order, reversed, doublePosition, byteColours,
// elementBefore and elementAfter.
const Shape kShapes[] = {
    {"BinaryLittleEndian", Encoding::Little},
    {"BinaryBigEndian", Encoding::Big},
    {"Ascii", Encoding::Ascii},
    {"ReversedOrder", Encoding::Little, true},
    {"DoublePositionsAndByteColours", Encoding::Little, false, true, true},
    {"ElementsBeforeAndAfter", Encoding::Little, false, false, false, true, true},
    {"BigEndianEverything", Encoding::Big, true, true, true, true, true},
    {"AsciiEverything", Encoding::Ascii, true, true, true, true, true},
};

class OnePlyReader : public testing::TestWithParam<Shape> {};

} // namespace

TEST_P(OnePlyReader, WholeSceneAndStreamReadTheSameValues)
{
    // At degree 1 each splat has 9 rest coefficients, and the stream must place all of them in
    // attributes 11 to 19.
    const GaussianCloud cloud = randomCloud(50, 1, 20.0f, 8);
    qrntest::TempDir dir;
    const auto path = dir.file("scene.ply");
    writeFileBytes(path, plyOf(cloud, GetParam()));

    GaussianCloud back;
    bool read = false;
    std::string out = captureStdout([&] { read = spz::readPly(utf8(path), back); });
    ASSERT_TRUE(read) << out;
    ASSERT_EQ(back.numPoints, cloud.numPoints);
    ASSERT_EQ(back.shDegree, 1);
    // readPly must return the scene exactly, with no tolerance.
    EXPECT_TRUE(std::equal(cloud.positions.begin(), cloud.positions.end(), back.positions.begin()));
    EXPECT_TRUE(std::equal(cloud.rotations.begin(), cloud.rotations.end(), back.rotations.begin()));
    EXPECT_TRUE(std::equal(cloud.sh.begin(), cloud.sh.end(), back.sh.begin()));
    EXPECT_TRUE(std::equal(cloud.alphas.begin(), cloud.alphas.end(), back.alphas.begin()));

    int opened = 0;
    out = captureStdout([&] { opened = OpenGaussianFile(utf8(path).c_str()); });
    ASSERT_EQ(opened, cloud.numPoints) << out;
    std::vector<double> positions(3 * 50);
    std::vector<float> attributes(56 * 50, -1.0f);
    EXPECT_EQ(ReadGaussianData(0, 50, positions.data(), attributes.data()), 50);
    CloseGaussianFile();
    for (int i = 0; i < 50; ++i) {
        // Positions come back as doubles and are compared as floats, because the cloud holds
        // floats even when the file stores doubles.
        for (int k = 0; k < 3; ++k) ASSERT_EQ(static_cast<float>(positions[3 * i + k]), cloud.positions[3 * i + k]) << i;
        const float* a = &attributes[56 * static_cast<size_t>(i)];
        EXPECT_EQ(a[0], cloud.colors[3 * i]);
        EXPECT_EQ(a[3], cloud.alphas[i]);
        EXPECT_EQ(a[6], cloud.scales[3 * i + 2]);
        // a[7] is the cloud's first rotation component and a[10] its fourth, the one written as
        // rot_0.
        EXPECT_EQ(a[7], cloud.rotations[4 * i]);
        EXPECT_EQ(a[10], cloud.rotations[4 * i + 3]);
        // The stream's rest layout matches the cloud's interleaved one: 9 floats per splat at
        // degree 1.
        for (int j = 0; j < 9; ++j) EXPECT_EQ(a[11 + j], cloud.sh[9 * static_cast<size_t>(i) + j]) << i;
        EXPECT_EQ(a[20], -1.0f);  // beyond degree 1: left as it was
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, OnePlyReader, testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });
