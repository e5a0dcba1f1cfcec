// The qrn converter, run as a program on LAS, PLY and XYZ files written
// here, and on damaged files it must refuse.
#include "BuildSupport.h"
#include "EngineTest.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>

using namespace buildtest;

namespace {

// One input point as the writers below store it and as readLas7 returns it; colour, intensity and
// class are single bytes, so a converted point either matches them exactly or counts as wrong.
struct InputPoint {
    double x, y, z;
    uint8_t r, g, b, intensity, cls;
};

// Points with strictly increasing x, so sorting by x pairs them up.
std::vector<InputPoint> samplePoints(size_t n, double base)
{
    std::vector<InputPoint> points;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i);
        // x grows by 0.25 per point, so with base 500 point 3 has x = 500.75, and x alone orders
        // the points; y stays in [base, base+50) (point 7: 51.17 mod 50 gives base+1.17) and z in
        // [10, 30). Colour and intensity wrap at 256 (point 40: red 280 becomes 24), and class is
        // i % 20, so it reaches 19.
        points.push_back({base + t * 0.25, base + std::fmod(t * 7.31, 50.0), 10 + std::fmod(t * 3.17, 20.0),
                          static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13), static_cast<uint8_t>(i * 29),
                          static_cast<uint8_t>(i * 3), static_cast<uint8_t>(i % 20)});
    }
    return points;
}

// Appends the bytes of `v` in the machine's own byte order; putPly is the variant that can reverse
// them.
template <class T>
void put(std::string& out, T v)
{
    char b[sizeof v];
    std::memcpy(b, &v, sizeof v);
    out.append(b, sizeof v);
}

// Overwrites bytes already in `out`, so `at + sizeof v` must lie inside it; lasFile presizes the
// header and each record with zeros before calling this.
template <class T>
void putAt(std::string& out, size_t at, T v)
{
    std::memcpy(&out[at], &v, sizeof v);
}

// How a LAS writer stored its values: 8-bit colours in the 16-bit fields,
// intensities of fewer bits, header bounds that miss points.
struct LasStyle {
    // Colours as plain 0..255 values in the 16-bit fields rather than in their high byte.
    bool colour8 = false;
    // Bits the intensity field uses: the byte is shifted left by intensityBits - 8, so 16 gives a
    // shift of 8 and 12 a shift of 4.
    int intensityBits = 16;
    // Writes each axis's maximum as the midpoint of its range, so the header box leaves out about
    // half the points.
    bool staleBounds = false;
};

// A LAS file of `points` in point format `format`, version 1.`minor`, with
// 1 mm scale and the given offset.
std::string lasFile(const std::vector<InputPoint>& points, int minor, int format, double offset = 1000.0,
                    LasStyle style = {})
{
    // Indexed by point format 0 to 10: the record length, and the byte where red starts within a
    // record (0 where the format has no colour).
    static const int recordBytes[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    static const int colourAt[11] = {0, 0, 20, 28, 0, 28, 0, 30, 30, 0, 30};
    // With 54 spare bytes the points start at byte 281 for versions 1.2 and 1.3 and at byte 429
    // for 1.4.
    const size_t headerSize = minor >= 4 ? 375 : 227;
    const size_t dataOffset = headerSize + 54;  // room a variable-length record would take
    // Format 3, for example, gives 34 + 3 = 37 bytes per record; the three trailing bytes stay
    // zero.
    const int length = recordBytes[format] + 3;  // three extra bytes per point
    // Zero-filled, so every header field not written below reads as zero.
    std::string out(dataOffset, '\0');
    std::memcpy(&out[0], "LASF", 4);
    out[24] = 1;
    out[25] = static_cast<char>(minor);
    putAt(out, 94, static_cast<uint16_t>(headerSize));
    putAt(out, 96, static_cast<uint32_t>(dataOffset));
    out[104] = static_cast<char>(format);
    putAt(out, 105, static_cast<uint16_t>(length));
    // Formats 6 and up leave this 32-bit count at zero; the 64-bit count at byte 247 is then the
    // only count, and only minor 4 writes it.
    putAt(out, 107, static_cast<uint32_t>(format >= 6 ? 0 : points.size()));
    // Starting at ±1e300 lets the first point set both the minimum and the maximum of each axis.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (const InputPoint& p : points) {
        const double v[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], v[a]);
            hi[a] = std::max(hi[a], v[a]);
        }
    }
    for (int a = 0; a < 3; ++a) {
        if (style.staleBounds) hi[a] = (lo[a] + hi[a]) / 2;  // half the points lie beyond
        // Scale, offset and the max/min pair are written per axis; the pairs are 16 bytes apart,
        // maximum first.
        putAt(out, 131 + 8 * a, 0.001);
        putAt(out, 155 + 8 * a, offset);
        putAt(out, 179 + 16 * a, hi[a]);
        putAt(out, 187 + 16 * a, lo[a]);
    }
    if (minor >= 4) putAt(out, 247, static_cast<uint64_t>(points.size()));
    for (const InputPoint& p : points) {
        std::string r(length, '\0');
        const double v[3] = {p.x, p.y, p.z};
        // Position stored as a rounded count of 1 mm steps from the offset: x = 500.25 with offset
        // 1000 becomes -499750.
        for (int a = 0; a < 3; ++a) putAt(r, 4 * a, static_cast<int32_t>(std::lround((v[a] - offset) / 0.001)));
        const int low = style.intensityBits - 8;  // bits below the byte, filled with noise
        // With 16 bits intensity 9 becomes 0x0955 (the 0x55 fills the low byte); with 12 bits it
        // becomes 0x95. The conversion test expects 9 back in both cases.
        putAt(r, 12, static_cast<uint16_t>(p.intensity << low | (0x55 & ((1 << low) - 1))));
        // Formats below 6 share the class byte with a flag, so the 0x40 bit must be masked off to
        // get the class back; formats 6 and up have a byte of their own at 16.
        if (format < 6)
            r[15] = static_cast<char>(p.cls | 0x40);  // a key-point flag above the class bits
        else
            r[16] = static_cast<char>(p.cls);
        // colour8: the 0..255 value sits in the low byte and the high byte is zero.
        if (colourAt[format] && style.colour8) {
            putAt(r, colourAt[format], static_cast<uint16_t>(p.r));
            putAt(r, colourAt[format] + 2, static_cast<uint16_t>(p.g));
            putAt(r, colourAt[format] + 4, static_cast<uint16_t>(p.b));
        } else if (colourAt[format]) {
            // Otherwise the colour is in the high byte and the low byte carries other bits (0x7F,
            // 0, 0xFF per channel): red 200 is stored as 0xC87F, and 200 must come back.
            putAt(r, colourAt[format], static_cast<uint16_t>(p.r << 8 | 0x7F));
            putAt(r, colourAt[format] + 2, static_cast<uint16_t>(p.g << 8));
            putAt(r, colourAt[format] + 4, static_cast<uint16_t>(p.b << 8 | 0xFF));
        }
        out += r;
    }
    return out;
}

enum class PlyFormat { Ascii, Little, Big };

// Same as put, except that for big-endian output the bytes of each value are reversed.
template <class T>
void putPly(std::string& out, T v, PlyFormat f)
{
    char b[sizeof v];
    std::memcpy(b, &v, sizeof v);
    if (f == PlyFormat::Big) std::reverse(b, b + sizeof v);
    out.append(b, sizeof v);
}

// A PLY with a face element before the vertices (to be skipped), double
// positions, byte colours, 16-bit intensity and a class.
std::string plyFile(const std::vector<InputPoint>& points, PlyFormat f)
{
    // The face element comes first, so a reader must step over its variable-length lists to reach
    // the vertices.
    std::ostringstream h;
    h << "ply\nformat " << (f == PlyFormat::Ascii ? "ascii" : f == PlyFormat::Little ? "binary_little_endian" : "binary_big_endian")
      << " 1.0\ncomment written by the converter's tests\nelement face 2\nproperty list uchar int vertex_indices\n"
      << "element vertex " << points.size()
      << "\nproperty double x\nproperty double y\nproperty double z\nproperty uchar red\nproperty uchar green\n"
         "property uchar blue\nproperty ushort intensity\nproperty uchar classification\nend_header\n";
    std::string out = h.str();
    // ASCII bodies hold two faces of three indices each, then one line per vertex; intensity is
    // written as its 16-bit value (9 becomes 2304), and the test expects the byte 9 back.
    if (f == PlyFormat::Ascii) {
        out += "3 0 1 2\n3 2 1 0\n";
        char line[256];
        for (const InputPoint& p : points) {
            std::snprintf(line, sizeof line, "%.6f %.6f %.6f %d %d %d %d %d\n", p.x, p.y, p.z, p.r, p.g, p.b,
                          p.intensity << 8, p.cls);
            out += line;
        }
        return out;
    }
    // Binary faces: a one-byte count of 3, then the indices 0, 1, 2 as 32-bit ints, 13 bytes per
    // face.
    for (int face = 0; face < 2; ++face) {
        putPly(out, uint8_t{3}, f);
        for (int k = 0; k < 3; ++k) putPly(out, int32_t{k}, f);
    }
    // 30 bytes per binary vertex: three doubles, three colour bytes, a 16-bit intensity and a
    // class byte.
    for (const InputPoint& p : points) {
        putPly(out, p.x, f);
        putPly(out, p.y, f);
        putPly(out, p.z, f);
        out += static_cast<char>(p.r);
        out += static_cast<char>(p.g);
        out += static_cast<char>(p.b);
        putPly(out, static_cast<uint16_t>(p.intensity << 8), f);
        out += static_cast<char>(p.cls);
    }
    return out;
}

// XYZ text with a named header line, a '#' comment line, CRLF line ends and a closing blank line;
// unlike the PLY, intensity is written here as the plain byte.
std::string xyzFile(const std::vector<InputPoint>& points)
{
    std::string out = "X,Y,Z,R,G,B,Intensity,Class\n# a comment line\n";
    char line[256];
    for (const InputPoint& p : points) {
        std::snprintf(line, sizeof line, "%.6f,%.6f,%.6f,%d,%d,%d,%d,%d\r\n", p.x, p.y, p.z, p.r, p.g, p.b,
                      p.intensity, p.cls);
        out += line;
    }
    out += "\n";
    return out;
}

// A splat PLY: positions, f_dc, opacity, scales, rotation and 9 f_rest.
std::string splatFile(size_t n)
{
    std::ostringstream h;
    h << "ply\nformat binary_little_endian 1.0\nelement vertex " << n << "\n";
    // Declares 9 + 9 + 1 + 3 + 4 = 26 float properties, in the order in which each vertex's 26
    // values are written below.
    const char* names[] = {"x", "y", "z", "nx", "ny", "nz", "f_dc_0", "f_dc_1", "f_dc_2"};
    for (const char* name : names) h << "property float " << name << "\n";
    for (int k = 0; k < 9; ++k) h << "property float f_rest_" << k << "\n";
    h << "property float opacity\nproperty float scale_0\nproperty float scale_1\nproperty float scale_2\n"
         "property float rot_0\nproperty float rot_1\nproperty float rot_2\nproperty float rot_3\nend_header\n";
    std::string out = h.str();
    for (size_t i = 0; i < n; ++i) {
        // Only position varies between splats; the other 23 values are the same for every splat,
        // so checks on them need not know which splat comes back first.
        const float v[26] = {float(i) * 0.1f, 1.0f + float(i % 7), 2.0f, 0, 0, 1, 0.5f, -0.5f, 0.25f,
                             0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f,
                             1.5f, -3.0f, -3.5f, -4.0f, 0.9f, 0.1f, 0.2f, 0.3f};
        // Written in the machine's byte order under a binary_little_endian header.
        for (float f : v) put(out, f);
    }
    return out;
}

// status is the exit code, or -1 when the program did not exit normally.
struct ToolRun {
    int status = -1;
    std::string errors;
    std::string output;
};

class QrnTool : public qrntest::EngineTest {
protected:
    // `environment` is prefixed to the command, so "NAME=value" sets a variable for this one run;
    // standard output and standard error go to two files in the test directory, which each run
    // overwrites and then reads back.
    ToolRun run(const std::string& arguments, const std::string& environment = "")
    {
        const auto out = dir.file("stdout.txt"), err = dir.file("stderr.txt");
        const std::string command = environment + " '" + QRN_TOOL + "' " + arguments + " >'" + out.string() + "' 2>'" +
                                    err.string() + "'";
        ToolRun r;
        const int raw = std::system(command.c_str());
        // A run killed by a signal gives -1 and so fails any check for exit codes 0, 1 or 2.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        const auto e = readBytes(err), o = readBytes(out);
        r.errors.assign(e.begin(), e.end());
        r.output.assign(o.begin(), o.end());
        return r;
    }
    // Returns the path already wrapped in single quotes, ready to paste into `run` arguments;
    // other paths are quoted by hand at each call.
    std::string write(const std::string& name, const std::string& bytes)
    {
        const auto path = dir.file(name);
        qrntest::writeFile(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
        return "'" + path.string() + "'";
    }
};

struct ConvertCase {
    const char* name;
    // Turns the shared sample points into the bytes of one input file.
    std::function<std::string(const std::vector<InputPoint>&)> make;
    const char* file;
    // colour is false for LAS formats without colour fields (0 and 6), whose colours cannot come
    // back.
    bool colour, intensity;
    // When null, standard error must not contain the word "warning" at all.
    const char* warning = nullptr;  // expected on standard error
};

} // namespace

TEST_F(QrnTool, ConvertsEveryInputFormat)
{
    const ConvertCase cases[] = {
        {"las12_format0", [](const auto& p) { return lasFile(p, 2, 0); }, "a.las", false, true},
        {"las12_format3", [](const auto& p) { return lasFile(p, 2, 3); }, "b.las", true, true},
        {"las13_format5", [](const auto& p) { return lasFile(p, 3, 5); }, "c.las", true, true},
        {"las14_format6", [](const auto& p) { return lasFile(p, 4, 6, -2000.0); }, "d.las", false, true},
        {"las14_format7", [](const auto& p) { return lasFile(p, 4, 7); }, "e.las", true, true},
        {"las14_format10", [](const auto& p) { return lasFile(p, 4, 10); }, "f.las", true, true},
        {"las_8bit_colour", [](const auto& p) { return lasFile(p, 2, 3, 1000.0, {.colour8 = true}); }, "k.las", true, true},
        {"las_12bit_intensity", [](const auto& p) { return lasFile(p, 4, 7, 1000.0, {.intensityBits = 12}); }, "l.las",
         true, true},
        {"las_stale_bounds", [](const auto& p) { return lasFile(p, 2, 3, 1000.0, {.staleBounds = true}); }, "m.las", true,
         true, "points lie outside the bounds stated in its header"},
        {"ply_ascii", [](const auto& p) { return plyFile(p, PlyFormat::Ascii); }, "g.ply", true, true},
        {"ply_little_endian", [](const auto& p) { return plyFile(p, PlyFormat::Little); }, "h.ply", true, true},
        {"ply_big_endian", [](const auto& p) { return plyFile(p, PlyFormat::Big); }, "i.ply", true, true},
        {"xyz", [](const auto& p) { return xyzFile(p); }, "j.xyz", true, true},
    };
    // 3000 points with x from 500 to 1249.75 in steps of 0.25.
    const std::vector<InputPoint> points = samplePoints(3000, 500.0);
    for (const ConvertCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = write(c.file, c.make(points));
        const auto output = dir.file(std::string(c.name) + ".qrn");
        const ToolRun r = run("build " + input + " -o '" + output.string() + "' --mode 20");
        ASSERT_EQ(r.status, 0) << r.errors;
        EXPECT_NE(r.output.find("3,000 points"), std::string::npos) << r.output;
        if (c.warning)
            EXPECT_NE(r.errors.find(c.warning), std::string::npos) << r.errors;
        else
            EXPECT_EQ(r.errors.find("warning"), std::string::npos) << r.errors;
        // A converted file leaves no ".cache" next to the output.
        EXPECT_FALSE(std::filesystem::exists(output.string() + ".cache"));
        const int id = loadPointCloudFile(output.wstring().c_str());
        ASSERT_GE(id, 0);
        ASSERT_EQ(getPointCount(id), 3000);
        ReadBack back = readAll(id, false);
        closePointCloud(id);
        // readAll returns points in node order; sorting their indices by x lines them up with
        // `points`, whose x values rise in steps of 0.25, far more than the 1e-3 tolerance.
        std::vector<size_t> order(3000);
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return back.xyz[3 * a] < back.xyz[3 * b]; });
        size_t wrong = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            const size_t j = order[i];
            const InputPoint& p = points[i];
            const double want[3] = {p.x, p.y, p.z};
            for (int a = 0; a < 3; ++a) wrong += std::fabs(back.xyz[3 * j + a] - want[a]) > 1e-3;
            const uint8_t* got = &back.attributes[5 * j];
            // Each read-back point has five attribute bytes: red, green, blue, intensity, class;
            // colour and intensity are compared only where the case says the input holds them,
            // class in every case.
            if (c.colour) wrong += got[0] != p.r || got[1] != p.g || got[2] != p.b;
            if (c.intensity) wrong += got[3] != p.intensity;
            wrong += got[4] != p.cls;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(QrnTool, BuildsSplatsAndSeveralInputsAndDescribesTheFile)
{
    const std::string splats = write("s.ply", splatFile(500));
    const auto splatOut = dir.file("splats.qrn");
    ToolRun r = run("build " + splats + " -o '" + splatOut.string() + "'");
    ASSERT_EQ(r.status, 0) << r.errors;
    int id = loadPointCloudFile(splatOut.wstring().c_str());
    ASSERT_GE(id, 0);
    // A splat input built with no --mode gives a file of version 31.
    EXPECT_EQ(getVersion(id), 31);
    EXPECT_EQ(getPointCount(id), 500);
    const ReadBack back = readAll(id, true);
    closePointCloud(id);
    ASSERT_EQ(back.splats.size(), 500u * 56u);
    // Per splat: f_dc, then opacity, the three scales and the rotation with rot_0 moved from first
    // to last place; because these values are the same in every splat, reading the first stored
    // splat is enough.
    const float want[11] = {0.5f, -0.5f, 0.25f, 1.5f, -3.0f, -3.5f, -4.0f, 0.1f, 0.2f, 0.3f, 0.9f};
    for (int k = 0; k < 11; ++k) EXPECT_NEAR(back.splats[k], want[k], 1e-4) << k;

    // Mode 21 is read back with f_rest in slots 11 onward.
    r = run("build " + splats + " -o '" + dir.file("raw.qrn").string() + "' --mode 21");
    ASSERT_EQ(r.status, 0) << r.errors;
    id = loadPointCloudFile(dir.file("raw.qrn").wstring().c_str());
    const ReadBack raw = readAll(id, true);
    closePointCloud(id);
    ASSERT_EQ(raw.splats.size(), 500u * 56u);
    // f_rest_j of channel c (3 per channel here) lands at 11 + 3j + c.
    EXPECT_EQ(raw.splats[11], 0.1f);
    // Worked through the formula: slot 12 is j = 0, c = 1, i.e. f_rest_3 in the file (0.4), slot
    // 13 is f_rest_6 (0.7) and slot 14 is j = 1, c = 0, f_rest_1 (0.2); the file lists channels
    // one after another, while the stored block runs one coefficient across all three channels.
    EXPECT_EQ(raw.splats[12], 0.4f);
    EXPECT_EQ(raw.splats[13], 0.7f);
    EXPECT_EQ(raw.splats[14], 0.2f);

    // Two inputs far apart: 2000 LAS points with x from 0 to 499.75, and 1000 XYZ points with x
    // from 3000 to 3249.75.
    const std::string las = write("m.las", lasFile(samplePoints(2000, 0), 2, 2));
    const std::string xyz = write("m.xyz", xyzFile(samplePoints(1000, 3000)));
    const auto merged = dir.file("merged.qrn");
    // Spacing and outlier removal are both switched off, so every one of the 3000 points must
    // remain.
    r = run("build " + las + " " + xyz + " -o '" + merged.string() + "' --spacing 0 --outliers 0");
    ASSERT_EQ(r.status, 0) << r.errors;
    // Classes run to 19: mode 30 keeps 4 bits of them, and says so.
    EXPECT_NE(r.errors.find("classes above 15 (up to 19)"), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find("--mode 20 keeps every class"), std::string::npos) << r.errors;
    id = loadPointCloudFile(merged.wstring().c_str());
    EXPECT_EQ(getPointCount(id), 3000);
    double origin[6];
    getOrigin(id, origin);
    // The first and fourth values returned must lie beyond both ends in x, e.g. above 3000 + 999 *
    // 0.25 = 3249.75.
    EXPECT_LT(origin[0], 0.0);
    EXPECT_GT(origin[3], 3000 + 999 * 0.25);
    closePointCloud(id);

    r = run("info '" + merged.string() + "'");
    ASSERT_EQ(r.status, 0) << r.errors;
    // The info command must report the file's magic, version 30 (the default mode) with the 3000
    // points, its depth and level lines, and the 1/1000 position step.
    for (const char* text : {"magic        19800707", "version      30", "points       3,000", "depth", "level",
                             "keeps        positions to 1/1000 unit"})
        EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
}

TEST_F(QrnTool, ConvertsSplatFilesToSpzVersion2Or4AndBack)
{
    // 300 splats, turned into SPZ with version 4 and with the default version, then back into PLY.
    const std::string ply = write("s.ply", splatFile(300));
    const std::string v4 = dir.file("s4.spz").string(), v2 = dir.file("s2.spz").string(),
                      back = dir.file("back.ply").string();
    ToolRun r = run("splat " + ply + " -o '" + v4 + "' --spz-version 4");
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(r.output.find("SPZ version 4"), std::string::npos) << r.output;
    const auto v4Bytes = readBytes(v4);
    ASSERT_GE(v4Bytes.size(), 32u);
    // Version 4 output begins with five fixed bytes, the last being the version number 4.
    EXPECT_EQ(std::string(v4Bytes.begin(), v4Bytes.begin() + 5), std::string("NGSP\x04"));
    r = run("splat " + ply + " -o '" + v2 + "'");
    ASSERT_EQ(r.status, 0) << r.errors;
    const auto v2Bytes = readBytes(v2);
    ASSERT_GE(v2Bytes.size(), 2u);
    // Output with no --spz-version begins with the two fixed bytes checked here.
    EXPECT_EQ(v2Bytes[0], 0x1f);
    EXPECT_EQ(v2Bytes[1], 0x8b);
    // Version 4 reads back, and the scene goes on to a QRN file.
    r = run("splat '" + v4 + "' -o '" + back + "'");
    ASSERT_EQ(r.status, 0) << r.errors;
    r = run("build '" + back + "' -o '" + dir.file("from4.qrn").string() + "' --mode 21");
    ASSERT_EQ(r.status, 0) << r.errors;
    const int id = loadPointCloudFile(dir.file("from4.qrn").wstring().c_str());
    EXPECT_EQ(getPointCount(id), 300);
    closePointCloud(id);

    struct Bad {
        std::string arguments;
        int status;
        const char* message;
    };
    // Exit status 2 for bad arguments, 1 for an input that cannot be converted.
    const Bad bad[] = {
        {"splat " + ply + " -o x.spz --spz-version 3", 2, "--spz-version must be 2 or 4"},
        {"splat " + ply + " -o '" + dir.file("x.ply").string() + "' --spz-version 4", 2, "applies to SPZ output"},
        {"splat " + ply, 2, "no output file"},
        {"splat '" + dir.file("none.spz").string() + "' -o '" + v2 + "'", 1, "could not be converted"},
    };
    for (const Bad& b : bad) {
        r = run(b.arguments);
        EXPECT_EQ(r.status, b.status) << b.arguments;
        EXPECT_NE(r.errors.find(b.message), std::string::npos) << b.arguments << ": " << r.errors;
    }
}

TEST_F(QrnTool, BuildsFromDotSplatAndCompressedPly)
{
    std::string dot;
    // Each .splat record is 6 floats (24 bytes) and 8 single bytes, 32 bytes in all; 300 of them
    // make 9600 bytes.
    for (int i = 0; i < 300; ++i) {
        for (float v : {i * 0.5f, std::fmod(i * 7.3f, 40.0f), 3.0f, 0.1f, 0.2f, 0.3f}) put<float>(dot, v);
        for (int b : {200, 100, 50, 255, 255, 128, 128, 128}) dot += static_cast<char>(b);
    }
    // A PLY whose vertices come in packed 32-bit words, with a preceding chunk element of 12
    // floats per chunk (two identical chunks here).
    std::string compressed = "ply\nformat binary_little_endian 1.0\nelement chunk 2\n";
    for (const char* n : {"min_x", "min_y", "min_z", "max_x", "max_y", "max_z", "min_scale_x", "min_scale_y",
                          "min_scale_z", "max_scale_x", "max_scale_y", "max_scale_z"})
        compressed += std::string("property float ") + n + "\n";
    compressed += "element vertex 300\n";
    for (const char* n : {"packed_position", "packed_rotation", "packed_scale", "packed_color"})
        compressed += std::string("property uint ") + n + "\n";
    compressed += "end_header\n";
    for (int c = 0; c < 2; ++c)
        for (float v : {0.0f, 0.0f, 0.0f, 100.0f, 50.0f, 10.0f, -5.0f, -5.0f, -5.0f, -1.0f, -1.0f, -1.0f})
            put<float>(compressed, v);
    for (uint32_t i = 0; i < 300; ++i)
        for (uint32_t w : {i * 2654435761u, 0x20080200u, 0x80402010u, 0xC0804080u}) put<uint32_t>(compressed, w);
    // Both inputs build in turn into the same output path, which each pass reopens and closes
    // before the next.
    const std::string inputs[] = {write("scene.splat", dot), write("web.ply", compressed)};
    for (const std::string& input : inputs) {
        const auto out = dir.file("splat.qrn");
        ToolRun r = run("build " + input + " -o '" + out.string() + "'");
        ASSERT_EQ(r.status, 0) << input << ": " << r.errors;
        const int id = loadPointCloudFile(out.wstring().c_str());
        ASSERT_GE(id, 0);
        EXPECT_EQ(getVersion(id), 31) << input;
        EXPECT_EQ(getPointCount(id), 300) << input;
        closePointCloud(id);
    }
    // One extra byte makes 9601, not a multiple of 32, which must stop the build.
    ToolRun r = run("build " + write("odd.splat", dot + "x") + " -o '" + dir.file("odd.qrn").string() + "'");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.errors.find("not a whole number of 32-byte splats"), std::string::npos) << r.errors;
}

TEST_F(QrnTool, RefusesDamagedInput)
{
    const std::vector<InputPoint> points = samplePoints(100, 10);
    // Ten bytes fewer than a whole file, less than the last 37-byte record.
    std::string truncated = lasFile(points, 2, 3);
    truncated.resize(truncated.size() - 10);
    std::string compressed = lasFile(points, 2, 3);
    // Byte 104 holds the point format; setting its top bit must be taken to mean LAZ.
    compressed[104] = static_cast<char>(3 | 0x80);
    std::string shortRecords = lasFile(points, 2, 3);
    // Record length 20, below the 34 bytes format 3 needs.
    putAt(shortRecords, 105, uint16_t{20});
    std::string farData = lasFile(points, 2, 3);
    // Puts the start of the points far past the end of the file.
    putAt(farData, 96, uint32_t{0x7FFFFFFF});
    std::string badScale = lasFile(points, 2, 3);
    // X scale set to 0.
    putAt(badScale, 131, 0.0);
    std::string plyShort = plyFile(points, PlyFormat::Little);
    plyShort.resize(plyShort.size() - 5);
    std::string plyHugeCount = plyFile(points, PlyFormat::Little);
    // Replaces the 10 characters "vertex 100" with the largest 64-bit count; the size check must
    // hold without overflowing.
    plyHugeCount.replace(plyHugeCount.find("vertex 100"), 10, "vertex 18446744073709551615");
    std::string plyHugeList = plyFile(samplePoints(2, 10), PlyFormat::Little);
    // The first body byte is the first face's list count: 0xFF asks for 255 indices (1021 bytes
    // with the count) where the whole two-vertex body is only 86 bytes.
    plyHugeList[plyHugeList.find("end_header\n") + 11] = static_cast<char>(0xFF);
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"t.las", truncated, "shorter than its 100 points"},
        {"z.las", compressed, "LAZ"},
        {"r.las", shortRecords, "too short for format 3"},
        {"o.las", farData, "offset lies outside the file"},
        {"k.las", badScale, "scale or offset"},
        {"v.las", "LASF", "v.las: too short for a LAS header"},
        {"cut.las", lasFile(points, 4, 7).substr(0, 300), "cut.las: the file ends inside its header"},
        {"none.las", lasFile({}, 2, 3), "none.las: the file holds no points"},
        {"zero.las", "", "zero.las: too short for a LAS header"},
        {"text.las", "1 2 3\n4 5 6\n", "text.las: not a LAS file (no LASF signature)"},
        {"scan.laz", lasFile(points, 2, 3), "scan.laz: compressed LAS (LAZ) is not supported"},
        {"s.ply", plyShort, "shorter than its 100 vertices"},
        {"n.ply", plyHugeCount, "shorter than its"},
        {"l.ply", plyHugeList, "ends inside element face"},
        {"f.ply", "ply\nformat binary_middle_endian 1.0\nend_header\n", "unknown PLY format"},
        {"e.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n", "no end_header"},
        {"x.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header\n1\n", "no x, y and z"},
        {"a.ply", "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\nend_header\n1 2 3\n", "shorter than its 2 vertices"},
        {"b.ply", "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\nend_header\n1 2 3\n4 5 x\n", "vertex 1 has too few values or one that is not a number"},
        {"g.xyz", "1 2 3\n4 5 6\n7 eight 9\n", "line 3: 'eight 9' is not a number"},
        {"c.xyz", "1 2 3 4 5\n", "found 5 values"},
        {"h.xyz", "1 2 3 300 0 0\n", "between 0 and 255"},
        {"i.xyz", "1 2 inf\n", "not a finite number"},
        {"empty.xyz", "# nothing\n", "empty.xyz: the file holds no points"},
    };
    // Each refused input must exit with 1, name the fault on standard error, and leave no output,
    // cache or part file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = write(c.name, c.bytes);
        const auto output = dir.file("refused.qrn");
        const ToolRun r = run("build " + input + " -o '" + output.string() + "'");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
        EXPECT_FALSE(std::filesystem::exists(output));
        EXPECT_FALSE(std::filesystem::exists(output.string() + ".cache"));
        EXPECT_FALSE(std::filesystem::exists(output.string() + ".part"));
    }
    const std::string plain = write("p.xyz", "1 2 3\n");
    // Mode 31 on a plain point file must be refused with a message about Gaussian splats.
    EXPECT_EQ(run("build " + plain + " -o '" + dir.file("q.qrn").string() + "' --mode 31").errors.find("needs Gaussian splat") !=
                  std::string::npos,
              true);
    // An unknown mode and a missing -o are usage errors (2); a missing input file and a non-QRN
    // file given to info are failures of the file (1).
    EXPECT_EQ(run("build " + plain + " -o x.qrn --mode 25").status, 2);
    EXPECT_EQ(run("build " + plain).status, 2);
    EXPECT_EQ(run("build '" + dir.file("missing.las").string() + "' -o '" + dir.file("m.qrn").string() + "'").status, 1);
    EXPECT_EQ(run("info " + plain).status, 1);
}

// Users diff and checksum their outputs: the same input and options give the
// same bytes, whatever the number of threads and their timing.
TEST_F(QrnTool, RepeatedBuildsGiveTheSameFile)
{
    std::vector<InputPoint> points = samplePoints(120000, 0);
    std::mt19937 rng(5);
    // The fixed seed 5 makes the same shuffle on every run, so the input is the same each time.
    std::shuffle(points.begin(), points.end(), rng);  // no help from sorted input
    const std::string las = write("same.las", lasFile(points, 4, 7));
    const std::string xyz = write("same.xyz", xyzFile(points));
    for (const char* mode : {"20", "30"}) {
        for (const std::string& input : {las, xyz}) {
            std::vector<uint8_t> first;
            // Each of the four input/mode pairs is built five times with these worker counts, set
            // through TARNIX_WORKERS; the first result is the reference the other four must match
            // byte for byte.
            for (const char* workers : {"1", "3", "1", "8", "3"}) {
                SCOPED_TRACE(std::string("mode ") + mode + ", " + input + ", " + workers + " workers");
                const auto output = dir.file("same.qrn");
                const ToolRun r = run("build " + input + " -o '" + output.string() + "' --mode " + mode,
                                      std::string("TARNIX_WORKERS=") + workers);
                ASSERT_EQ(r.status, 0) << r.errors;
                const std::vector<uint8_t> bytes = readBytes(output);
                if (first.empty())
                    first = bytes;
                else
                    EXPECT_TRUE(bytes == first);
            }
        }
    }
}

namespace {

// Reads a value of type T at any byte position, aligned or not, in the machine's byte order.
template <class T>
T getAt(const std::vector<uint8_t>& b, size_t at)
{
    T v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

// The points of a LAS 1.4 format 7 file, as `qrn export` writes them.
std::vector<InputPoint> readLas7(const std::vector<uint8_t>& b)
{
    std::vector<InputPoint> out;
    // Gives an empty list (which then fails the size check of the caller) for anything but LAS
    // with a 375-byte header and format 7.
    if (b.size() < 375 || std::memcmp(b.data(), "LASF", 4) != 0 || b[104] != 7) return out;
    const uint32_t offset = getAt<uint32_t>(b, 96);
    const uint64_t count = getAt<uint64_t>(b, 247);
    // The points must fill the file exactly at 36 bytes each: 50,000 points take 1,800,000 bytes
    // after the data offset.
    if (offset + count * 36 != b.size()) return out;
    for (uint64_t i = 0; i < count; ++i) {
        const size_t r = offset + 36 * i;
        double v[3];
        // Position = stored integer times the axis scale plus the axis offset, both read from this
        // file's header.
        for (int a = 0; a < 3; ++a) v[a] = getAt<int32_t>(b, r + 4 * a) * getAt<double>(b, 131 + 8 * a) + getAt<double>(b, 155 + 8 * a);
        // Colour and intensity are taken from the high byte of their 16-bit fields and class from
        // byte 16, the layout lasFile writes for format 7.
        out.push_back({v[0], v[1], v[2], static_cast<uint8_t>(getAt<uint16_t>(b, r + 30) >> 8),
                       static_cast<uint8_t>(getAt<uint16_t>(b, r + 32) >> 8),
                       static_cast<uint8_t>(getAt<uint16_t>(b, r + 34) >> 8),
                       static_cast<uint8_t>(getAt<uint16_t>(b, r + 12) >> 8), b[r + 16]});
    }
    return out;
}

} // namespace

// LAS in, QRN, LAS out: every point comes back within the file's
// quantisation, with its colour, intensity and class where the mode keeps
// them; a thinned export holds the top levels' points; damage stops it.
TEST_F(QrnTool, ExportGivesThePointsBack)
{
    // x runs from 2000 to 14499.75, a span of about 12,500; below, each expected position is
    // snapped to the 1 mm grid from offset 1000 that the LAS input holds.
    std::vector<InputPoint> points = samplePoints(50000, 2000);
    const std::string las = write("in.las", lasFile(points, 4, 7));
    // What the input file holds: positions in steps of 1 mm.
    for (InputPoint& p : points)
        for (double* v : {&p.x, &p.y, &p.z}) *v = std::round((*v - 1000.0) / 0.001) * 0.001 + 1000.0;
    // What each mode keeps: mode 20 single-precision offsets in a node (the
    // root spans about 12,600 units), mode 30 21 bits of a node's longest
    // edge; the export adds half its own step.
    const double extent = 12600;
    const struct {
        const char* mode;
        double tolerance;
        bool attributes;
    } modes[] = {{"20", extent / (1 << 23) + 5e-5, true}, {"30", extent / 2097151 + 5e-4, false}};
    for (const auto& m : modes) {
        SCOPED_TRACE(std::string("mode ") + m.mode);
        const auto qrn = dir.file("rt.qrn"), out = dir.file("out.las");
        ToolRun r = run("build " + las + " -o '" + qrn.string() + "' --mode " + m.mode);
        ASSERT_EQ(r.status, 0) << r.errors;
        r = run("export '" + qrn.string() + "' -o '" + out.string() + "'");
        ASSERT_EQ(r.status, 0) << r.errors;
        EXPECT_NE(r.output.find("50,000 points as LAS 1.4 point format 7"), std::string::npos) << r.output;
        std::vector<InputPoint> back = readLas7(readBytes(out));
        ASSERT_EQ(back.size(), points.size());
        // The export's order is not the input's; sorting by x pairs them again, as the 0.25 step
        // is far above either tolerance.
        std::sort(back.begin(), back.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
        size_t misplaced = 0, changed = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            const InputPoint &p = points[i], &q = back[i];
            misplaced += std::fabs(p.x - q.x) > m.tolerance || std::fabs(p.y - q.y) > m.tolerance ||
                         std::fabs(p.z - q.z) > m.tolerance;
            if (m.attributes)
                changed += p.r != q.r || p.g != q.g || p.b != q.b || p.intensity != q.intensity || p.cls != q.cls;
        }
        EXPECT_EQ(misplaced, 0u);
        EXPECT_EQ(changed, 0u);
    }

    // rt.qrn still holds the last build of the loop, mode 30.
    const auto qrn = dir.file("rt.qrn");
    ToolRun r = run("export '" + qrn.string() + "' -o '" + dir.file("top.ply").string() + "' --level 1");
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::vector<uint8_t> ply = readBytes(dir.file("top.ply"));
    // The vertex count is parsed from the first 400 bytes, which must hold the whole header.
    const std::string header(ply.begin(), ply.begin() + std::min<size_t>(ply.size(), 400));
    const size_t at = header.find("element vertex ");
    ASSERT_NE(at, std::string::npos);
    const long thinned = std::stol(header.substr(at + 15));
    EXPECT_GT(thinned, 0);
    EXPECT_LT(thinned, 50000);
    // The file size must be the header through "end_header\n" (11 bytes) plus 29 bytes per vertex:
    // 1000 vertices add 29,000 bytes.
    EXPECT_EQ(ply.size(), header.find("end_header\n") + 11 + 29u * thinned);

    // A damaged block: the export fails and leaves no file.
    std::vector<uint8_t> bytes = readBytes(qrn);
    // Reads the node count at byte 8, then a 64-bit value from the last of the 17-byte entries
    // that start at byte 124, used as a position in the file; the asserts keep it and the 8 bytes
    // after it inside the file.
    const int32_t nodes = getAt<int32_t>(bytes, 8);
    ASSERT_GT(nodes, 1);
    const uint64_t last = getAt<uint64_t>(bytes, 124 + 17 * (nodes - 1) + 9);
    ASSERT_GT(last, 124u);
    ASSERT_LT(last + 8, bytes.size());
    std::memset(bytes.data() + last, 0xEE, 8);  // the stream length and the zstd frame's magic
    qrntest::writeFile(dir.file("bad.qrn"), bytes);
    // The export must stop with status 1 and write no output file.
    r = run("export '" + dir.file("bad.qrn").string() + "' -o '" + dir.file("bad.las").string() + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("cannot be read (damaged); nothing was written"), std::string::npos) << r.errors;
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad.las")));

    // A splat file cannot be exported to LAS (status 1), and an output named .txt is a usage error
    // (status 2).
    r = run("build " + write("sp.ply", splatFile(50)) + " -o '" + dir.file("sp.qrn").string() + "'");
    ASSERT_EQ(r.status, 0) << r.errors;
    r = run("export '" + dir.file("sp.qrn").string() + "' -o '" + dir.file("sp.las").string() + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("Gaussian splats"), std::string::npos) << r.errors;
    EXPECT_EQ(run("export '" + qrn.string() + "' -o x.txt").status, 2);
}

// Random byte changes to valid inputs: the build may succeed or refuse, but must not crash or
// report a usage error.
TEST_F(QrnTool, RandomDamageIsRefusedOrReadNeverCrashes)
{
    const std::vector<InputPoint> points = samplePoints(200, 10);
    const struct {
        const char* name;
        std::string bytes;
        // Zero for XYZ, which has no signature to keep.
        size_t protectedPrefix;  // bytes left intact, so damage reaches past the signature
    } inputs[] = {
        {"d.las", lasFile(points, 4, 7), 4},
        {"d.ply", plyFile(points, PlyFormat::Little), 4},
        {"a.ply", plyFile(points, PlyFormat::Ascii), 4},
        {"d.xyz", xyzFile(points), 0},
    };
    std::mt19937 rng(77);
    for (const auto& input : inputs) {
        for (int round = 0; round < 12; ++round) {
            std::string bytes = input.bytes;
            // One to eight changed bytes per round.
            const int flips = 1 + static_cast<int>(rng() % 8);
            for (int f = 0; f < flips; ++f) {
                // Mostly the header, where sizes and offsets live.
                const size_t span = rng() % 4 ? std::min<size_t>(bytes.size(), 400) : bytes.size();
                // Positions run from the end of the kept prefix up to one before the span's end.
                const size_t at = input.protectedPrefix + rng() % (span - input.protectedPrefix);
                bytes[at] = static_cast<char>(rng());
            }
            // One round in three also cuts the file to a length from the kept prefix up to one
            // byte short of its size.
            if (rng() % 3 == 0) bytes.resize(input.protectedPrefix + rng() % (bytes.size() - input.protectedPrefix));
            const std::string file = write(input.name, bytes);
            const auto output = dir.file("damaged.qrn");
            const ToolRun r = run("build " + file + " -o '" + output.string() + "' --mode 20");
            // A crash reads as -1 from `run` and a usage error as 2; both fail here.
            EXPECT_TRUE(r.status == 0 || r.status == 1) << input.name << " round " << round << ": " << r.errors;
            if (r.status == 1) {
                // A refusal must come as a message from the build command, with its "qrn build: "
                // prefix.
                EXPECT_NE(r.errors.find("qrn build: "), std::string::npos) << r.errors;
            }
            // Removed so each round starts without the output of the round before.
            std::filesystem::remove(output);
        }
    }
}

TEST_F(QrnTool, EngineDiagnosticsOnlyWithVerbose)
{
    const std::string xyz = write("v.xyz", xyzFile(samplePoints(200, 0)));
    const auto output = dir.file("v.qrn");
    const char* engineLines[] = {"CREATING ROOT NODE", "Compile..", "Destroying QRN", "In pointcloud destructor",
                                 "Loading Point Cloud"};
    // "build" runs first and writes v.qrn, which "info" then reads; the order of this list
    // matters.
    for (const char* command : {"build", "info"}) {
        SCOPED_TRACE(command);
        const std::string args = std::string(command) == "build" ? "build " + xyz + " -o '" + output.string() + "'"
                                                                 : "info '" + output.string() + "'";
        ToolRun quiet = run(args);
        ASSERT_EQ(quiet.status, 0) << quiet.errors;
        // Without --verbose none of these engine lines may appear on standard output.
        for (const char* line : engineLines) EXPECT_EQ(quiet.output.find(line), std::string::npos) << line;
        ToolRun verbose = run(args + " --verbose");
        ASSERT_EQ(verbose.status, 0) << verbose.errors;
        // With --verbose each command shows the engine line it must produce: the root node for
        // build, the load for info.
        EXPECT_NE(verbose.output.find(std::string(command) == "build" ? "CREATING ROOT NODE" : "Loading Point Cloud"),
                  std::string::npos)
            << verbose.output;
    }
}
