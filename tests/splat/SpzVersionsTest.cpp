// SPZ versions 3 and 4: files assembled here byte by byte (gzip and zstd
// called directly) load within the quantisation, the engine's version-4
// writer loads back, and damaged version-4 files are refused with their
// message.
#include "SplatFixtures.h"
#include "QrnWriter.h"
#include "TarnixEngine.h"
#include "splat/SplatPly.h"
#include "splat/SpzFile.h"
#include "splat/SpzPack.h"
#include "splat/SpzVersion4.h"

#include <zstd.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace splattest;
namespace spz = tarnix::spz;

namespace {

// Writes v little-endian into four bytes that must already exist at `at`. For example, 0x01020304
// becomes the bytes 04 03 02 01.
void putU32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k) out[at + k] = static_cast<uint8_t>(v >> (8 * k));
}
// Grows the buffer first, so putU32 fills the four new bytes and never overwrites earlier content.
void appendU32(std::vector<uint8_t>& out, uint32_t v)
{
    out.resize(out.size() + 4);
    putU32(out, out.size() - 4, v);
}
// Appends eight bytes, lowest first. These are the 64-bit size fields of a version-4 table of
// contents.
void appendU64(std::vector<uint8_t>& out, uint64_t v)
{
    for (int k = 0; k < 8; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// "Smallest three" as the format notes give it, written independently of
// the engine's packer.
uint32_t smallestThree(const float* q)
{
    // Picks the component with the largest magnitude. Because the comparison is strict, a tie
    // keeps the earlier index.
    int largest = 0;
    for (int k = 1; k < 4; ++k)
        if (std::fabs(q[k]) > std::fabs(q[largest])) largest = k;
    // q and -q give the same rotation. Flipping every component so the largest is positive means
    // the largest needs no stored sign and can be rebuilt from the other three.
    const float sign = q[largest] < 0 ? -1.0f : 1.0f;
    // The top two bits hold the index of the largest component. The other three fill 10 bits each,
    // at shifts 20, 10 and 0, in index order.
    uint32_t word = static_cast<uint32_t>(largest) << 30;
    int shift = 20;
    for (int k = 0; k < 4; ++k) {
        if (k == largest) continue;
        const float c = sign * q[k];
        // In a unit quaternion the three smaller components are at most 1/sqrt(2) in magnitude, so
        // this scale maps them onto 0..511. For example, 0.5 * 511 * 1.41421 = 361.3, which rounds
        // to 361. The min catches rounding just past 511.
        uint32_t m = static_cast<uint32_t>(std::lround(std::fabs(c) * 511.0f * std::sqrt(2.0f)));
        m = std::min<uint32_t>(m, 511);
        word |= (m | (c < 0 ? 0x200u : 0u)) << shift;
        shift -= 10;
    }
    return word;
}

// The six arrays of a cloud as a file of `version` stores them; degree 4
// adds nine coefficients per channel after each point's degree-3 bytes.
std::vector<std::vector<uint8_t>> arraysOf(const GaussianCloud& cloud, int version, int storedDegree)
{
    // Order of the six arrays: positions, alphas, colours, scales, rotations, harmonics. Tests
    // index them by this order, such as [2] for colours and [5] for harmonics.
    spz::PackedSplats packed;
    EXPECT_TRUE(spz::packGaussians(cloud, packed));
    std::vector<std::vector<uint8_t>> arrays = {
        {packed.positions.begin(), packed.positions.end()}, {packed.alphas.begin(), packed.alphas.end()},
        {packed.colors.begin(), packed.colors.end()},       {packed.scales.begin(), packed.scales.end()},
        {packed.rotations.begin(), packed.rotations.end()}, {packed.sh.begin(), packed.sh.end()}};
    const size_t n = static_cast<size_t>(cloud.numPoints);
    // Version 3 and later store one four-byte smallest-three word per point. The packer's rotation
    // bytes are replaced with words built by the function above.
    if (version >= 3) {
        arrays[4].clear();
        for (size_t i = 0; i < n; ++i) appendU32(arrays[4], smallestThree(&cloud.rotations[4 * i]));
    }
    // Degree 4 needs a degree-3 cloud, so that the packer gives 45 harmonic bytes per point (15
    // coefficients times 3 channels). Each point then gets 27 filler bytes of 200: nine
    // coefficients times three channels.
    if (storedDegree == 4) {
        std::vector<uint8_t> sh;
        for (size_t i = 0; i < n; ++i) {
            sh.insert(sh.end(), packed.sh.begin() + 45 * i, packed.sh.begin() + 45 * (i + 1));
            sh.insert(sh.end(), 27, 200);
        }
        arrays[5] = sh;
    }
    return arrays;
}

// Builds the uncompressed body of a version-3 file: a 16-byte header, then the six arrays, then
// `after` (extension records). Byte 15 stays zero. The cases gzip the result.
std::vector<uint8_t> legacyContent(const GaussianCloud& cloud, int version, int storedDegree, int bits, uint8_t flags,
                                   const std::vector<uint8_t>& after = {})
{
    std::vector<uint8_t> c(16, 0);
    // Magic word. Like every other header field, it is written little-endian.
    putU32(c, 0, 0x5053474E);
    putU32(c, 4, static_cast<uint32_t>(version));
    putU32(c, 8, static_cast<uint32_t>(cloud.numPoints));
    c[12] = static_cast<uint8_t>(storedDegree);
    c[13] = static_cast<uint8_t>(bits);
    c[14] = flags;
    for (const auto& a : arraysOf(cloud, version, storedDegree)) c.insert(c.end(), a.begin(), a.end());
    c.insert(c.end(), after.begin(), after.end());
    return c;
}

// Compresses data as one zstd frame. With statesSize false, the frame header leaves out the
// content size, so only the table of contents tells the reader how large the stream inflates.
std::vector<uint8_t> zstdFrame(const std::vector<uint8_t>& data, bool statesSize = true)
{
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, statesSize ? 1 : 0);
    // ZSTD_compressBound gives room for the worst case, so the single call can finish.
    std::vector<uint8_t> out(ZSTD_compressBound(data.size()));
    const size_t n = ZSTD_compress2(cctx, out.data(), out.size(), data.data(), data.size());
    ZSTD_freeCCtx(cctx);
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(n);
    return out;
}

// A version-4 file; `edit` may change the streams and the table entries
// (compressed, inflated) before the file is put together.
struct Version4 {
    // Public fields so the hostile cases can corrupt them, for example version 5 or a huge count,
    // before bytes() serialises them.
    uint32_t version = 4;
    uint32_t count = 0;
    int degree = 0;
    int bits = 12;
    uint8_t flags = 0;
    // Raw bytes placed between the 32-byte header and the table of contents.
    std::vector<uint8_t> extensions;
    std::vector<std::vector<uint8_t>> streams;
    // One (compressed, inflated) pair per stream, kept in step with `streams`. Edits that replace
    // a stream must update its entry too, or the file fails for a different reason.
    std::vector<std::pair<uint64_t, uint64_t>> table;

    // bits comes from the packer's fixedPointBits, so the header matches the quantised positions.
    // Flag value 2 is set only when extension bytes are given. Each stream is a frame that states
    // its own size.
    Version4(const GaussianCloud& cloud, int storedDegree, const std::vector<uint8_t>& ext = {})
        : count(static_cast<uint32_t>(cloud.numPoints)), degree(storedDegree), extensions(ext)
    {
        spz::PackedSplats packed;
        spz::packGaussians(cloud, packed);
        bits = packed.fixedPointBits;
        flags = ext.empty() ? 0 : 2;
        for (const auto& a : arraysOf(cloud, 4, storedDegree)) {
            streams.push_back(zstdFrame(a));
            table.emplace_back(streams.back().size(), a.size());
        }
    }
    // Header layout: the same first 15 bytes as version 3, the stream count at byte 15, and the
    // table offset at byte 16. Bytes 20 to 31 stay zero. With six streams and no extensions, the
    // table starts at 32 and the streams at 32 + 96 = 128.
    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> f(32, 0);
        putU32(f, 0, 0x5053474E);
        putU32(f, 4, version);
        putU32(f, 8, count);
        f[12] = static_cast<uint8_t>(degree);
        f[13] = static_cast<uint8_t>(bits);
        f[14] = flags;
        f[15] = static_cast<uint8_t>(table.size());
        // The table offset is computed from the extension length, so the extensions fill exactly
        // the zone between header and table.
        putU32(f, 16, static_cast<uint32_t>(32 + extensions.size()));
        f.insert(f.end(), extensions.begin(), extensions.end());
        for (const auto& [compressed, inflated] : table) {
            appendU64(f, compressed);
            appendU64(f, inflated);
        }
        // Streams follow the table back to back, with no padding, in table order.
        for (const auto& s : streams) f.insert(f.end(), s.begin(), s.end());
        return f;
    }
};

// The length field is written as given, independently of the payload actually appended. This lets
// a case claim 100 bytes while supplying 8.
std::vector<uint8_t> extensionRecord(uint32_t type, uint32_t length, size_t payload)
{
    std::vector<uint8_t> r;
    appendU32(r, type);
    appendU32(r, length);
    r.insert(r.end(), payload, 0xab);
    return r;
}

struct LayoutCase {
    const char* name;
    int degree;  // of the cloud written
    // Degree written in the file header. It may exceed `degree`: 4 means a degree-3 cloud padded
    // with nine extra coefficients per channel.
    int storedDegree;
    std::function<std::vector<uint8_t>(const GaussianCloud&)> file;
    // Lets gtest print the case by name instead of dumping its bytes.
    friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

const LayoutCase kLayouts[] = {
    {"Version3Degree0", 0, 0, [](const GaussianCloud& c) { return gzip(legacyContent(c, 3, 0, 12, 0)); }},
    {"Version3Degree1", 1, 1, [](const GaussianCloud& c) { return gzip(legacyContent(c, 3, 1, 12, 1)); }},
    {"Version3Degree3", 3, 3, [](const GaussianCloud& c) { return gzip(legacyContent(c, 3, 3, 12, 0)); }},
    {"Version3Degree4", 3, 4, [](const GaussianCloud& c) { return gzip(legacyContent(c, 3, 4, 12, 0)); }},
    {"Version3WithExtensionRecords", 2, 2,
     [](const GaussianCloud& c) { return gzip(legacyContent(c, 3, 2, 12, 2, extensionRecord(0x00010002, 5, 5))); }},
    {"Version4Degree0", 0, 0, [](const GaussianCloud& c) { return Version4(c, 0).bytes(); }},
    {"Version4Degree0FiveStreams", 0, 0,
     [](const GaussianCloud& c) {
         // Drops the harmonics stream and its entry. At degree 0 this still loads, whereas
         // TooFewStreams shows that degree 2 refuses five streams.
         Version4 v(c, 0);
         v.streams.pop_back();
         v.table.pop_back();
         return v.bytes();
     }},
    {"Version4Degree2", 2, 2, [](const GaussianCloud& c) { return Version4(c, 2).bytes(); }},
    {"Version4Degree3", 3, 3, [](const GaussianCloud& c) { return Version4(c, 3).bytes(); }},
    {"Version4Degree4", 3, 4, [](const GaussianCloud& c) { return Version4(c, 4).bytes(); }},
    {"Version4UnknownExtensionRecords", 1, 1,
     [](const GaussianCloud& c) {
         // A record of unknown type with a 12-byte payload, followed by a record with an empty
         // payload. The loader must step over both using their length fields.
         auto ext = extensionRecord(0xbeef0001, 12, 12);
         const auto second = extensionRecord(0x00010001, 0, 0);
         ext.insert(ext.end(), second.begin(), second.end());
         return Version4(c, 1, ext).bytes();
     }},
    {"Version4WithoutFrameSizes", 3, 3,
     [](const GaussianCloud& c) {
         // Re-encodes every stream without a stated content size. Only the compressed sizes
         // change; the inflated sizes in the table stay correct.
         Version4 v(c, 3);
         const auto arrays = arraysOf(c, 4, 3);
         for (size_t a = 0; a < arrays.size(); ++a) {
             v.streams[a] = zstdFrame(arrays[a], false);
             v.table[a].first = v.streams[a].size();
         }
         return v.bytes();
     }},
};

class SpzLayouts : public testing::TestWithParam<LayoutCase> {};

} // namespace

TEST_P(SpzLayouts, LoadWithinTheQuantisation)
{
    const LayoutCase& c = GetParam();
    // The cloud's degree is the case's `degree`, not `storedDegree`. This is why degree-4 files
    // compare against a degree-3 cloud.
    const GaussianCloud cloud = randomCloud(300, c.degree, 50.0f, 17);
    const std::vector<uint8_t> file = c.file(cloud);
    GaussianCloud back;
    bool read = false;
    // The loader reports on stdout. A clean load must print nothing; only a degree-4 file may
    // print its note about reading as degree 3.
    const std::string out = captureStdout([&] { read = spz::loadSpz(file.data(), file.size(), back); });
    ASSERT_TRUE(read) << out;
    expectWithinSteps(cloud, back, kPositionError, true);
    if (c.storedDegree == 4)
        EXPECT_NE(out.find("degree-4 harmonics read as degree 3"), std::string::npos) << out;
    else
        EXPECT_EQ(out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, SpzLayouts, testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpzVersion4Writer, WritesALayoutThatLoadsBack)
{
    struct Case {
        int count;
        int degree;
        float span;
        int bits;
    };
    // The zero-point case checks that an empty cloud still gets six streams. The 3000-unit span
    // case expects 11 fractional bits instead of 12.
    for (const Case& c : {Case{500, 3, 100.0f, 12}, Case{40, 0, 10.0f, 12}, Case{0, 2, 1.0f, 12},
                          Case{200, 1, 3000.0f, 11}}) {
        const GaussianCloud cloud = randomCloud(c.count, c.degree, c.span, 5);
        spz::Array<uint8_t> file;
        ASSERT_TRUE(spz::saveSpzVersion4(cloud, file));
        // Minimum size: a 32-byte header plus six 16-byte table entries.
        ASSERT_GE(file.size(), 32u + 6 * 16);
        // The magic followed by version 4, both little-endian, as bytes() builds them.
        const uint8_t magic[8] = {'N', 'G', 'S', 'P', 4, 0, 0, 0};
        EXPECT_EQ(std::memcmp(file.data(), magic, 8), 0);
        EXPECT_EQ(file[12], c.degree);
        EXPECT_EQ(file[13], c.bits) << "fractional bits for +-" << c.span;
        EXPECT_EQ(file[15], 6);
        GaussianCloud back;
        std::string out = captureStdout([&] { ASSERT_TRUE(spz::loadSpz(file.data(), file.size(), back)); });
        EXPECT_EQ(out, "");
        // At 11 bits a step is 1/2048, so the tolerance is half a step plus a little slack.
        expectWithinSteps(cloud, back, c.bits == 12 ? kPositionError : 0.5f / 2048 + 1e-4f, true);
        // The file form picks the layout by the version asked for.
        qrntest::TempDir dir;
        const std::string path = utf8(dir.file("v4.spz"));
        ASSERT_TRUE(spz::writeSpzFile(cloud, path, 4));
        EXPECT_EQ(readFileBytes(dir.file("v4.spz"))[0], 'N');
        GaussianCloud fromFile;
        ASSERT_TRUE(spz::readSpz(path, fromFile));
        EXPECT_EQ(fromFile.numPoints, c.count);
    }
}

namespace {

// `message` is a substring the error output must contain; the rest of the line may vary.
struct Version4Hostile {
    const char* name;
    std::function<std::vector<uint8_t>()> file;
    const char* message;
    friend void PrintTo(const Version4Hostile& c, std::ostream* os) { *os << c.name; }
};

// Built once on first use. Every case rebuilds a fresh Version4 from it, so edits never leak
// between cases.
const GaussianCloud& scene()
{
    static const GaussianCloud cloud = randomCloud(64, 2, 5.0f, 3);
    return cloud;
}

// Captures degree and edit by value, so the returned function outlives this call and can run each
// time the file is asked for.
template <class Edit>
std::function<std::vector<uint8_t>()> edited(int degree, Edit edit)
{
    return [degree, edit] {
        Version4 v(scene(), degree);
        edit(v);
        return v.bytes();
    };
}

const Version4Hostile kVersion4Hostile[] = {
    {"ShortHeader",
     [] {
         // Twenty bytes cannot hold the 32-byte header.
         auto f = Version4(scene(), 2).bytes();
         f.resize(20);
         return f;
     },
     "cannot hold a version-4 header"},
    {"Version5", edited(2, [](Version4& v) { v.version = 5; }), "version not supported: 5"},
    {"TooManyPoints", edited(2, [](Version4& v) { v.count = 0xffffffffu; }), "Too many points: 4294967295"},
    {"TenMillionPointsInATinyFile", edited(2, [](Version4& v) { v.count = 10000000; }), "states"},
    {"TenMillionPointsOverTinyStreams",
     edited(2,
            [](Version4& v) {
                // Sizes that match the count, frames that do not state theirs.
                v.count = 10000000;
                // Per-point sizes 9, 1, 3, 3, 4 and 24 bytes, so stream 0 claims 90,000,000
                // inflated bytes. The frames hold only 64 points and do not state a size. The
                // table is self-consistent, so the reader must judge that a stream this short
                // cannot inflate that far.
                const uint64_t n = v.count, sizes[6] = {9 * n, n, 3 * n, 3 * n, 4 * n, 24 * n};
                const auto arrays = arraysOf(scene(), 4, 2);
                for (int a = 0; a < 6; ++a) {
                    v.streams[a] = zstdFrame(arrays[a], false);
                    v.table[a] = {v.streams[a].size(), sizes[a]};
                }
            }),
     "stream 0 (positions) is refused: it is too short to inflate to its stated size"},
    {"Degree5", edited(2, [](Version4& v) { v.degree = 5; }), "Unsupported SH degree: 5"},
    {"TooFewStreams",
     edited(2,
            [](Version4& v) {
                v.streams.pop_back();
                v.table.pop_back();
            }),
     "5 streams, degree 2 needs 6"},
    {"TablePastTheEnd",
     [] {
         auto f = Version4(scene(), 2).bytes();
         // Places the table 40 bytes before the end, where six 16-byte entries cannot fit.
         putU32(f, 16, static_cast<uint32_t>(f.size() - 40));
         return f;
     },
     "lies outside the file"},
    {"CompressedSizeOverflows",
     edited(2, [](Version4& v) { v.table[1].first = std::numeric_limits<uint64_t>::max() - 3; }),
     "runs past the end of the file"},
    {"InflatedSizeOverflows",
     edited(2, [](Version4& v) { v.table[5].second = std::numeric_limits<uint64_t>::max(); }), "states"},
    {"StreamInflatesToMoreThanStated",
     edited(2,
            [](Version4& v) {
                // One byte more than the table states. The frame hides its size, so the excess
                // shows only while inflating.
                auto more = arraysOf(scene(), 4, 2)[2];
                more.push_back(7);
                v.streams[2] = zstdFrame(more, false);
                v.table[2].first = v.streams[2].size();
            }),
     "inflates to more bytes than stated"},
    {"StreamInflatesToLessThanStated",
     edited(2,
            [](Version4& v) {
                auto less = arraysOf(scene(), 4, 2)[3];
                less.pop_back();
                v.streams[3] = zstdFrame(less, false);
                v.table[3].first = v.streams[3].size();
            }),
     "inflates to fewer bytes than stated"},
    {"FrameStatesAnotherSize",
     edited(2,
            [](Version4& v) {
                // The same short data, but now the frame states its size, and that size disagrees
                // with the table's.
                auto less = arraysOf(scene(), 4, 2)[3];
                less.pop_back();
                v.streams[3] = zstdFrame(less);
                v.table[3].first = v.streams[3].size();
            }),
     "another size than the table of contents"},
    {"DamagedStream",
     edited(2,
            [](Version4& v) {
                // Flips every byte from the sixth on, leaving the start of the frame intact while
                // its contents are damaged.
                for (size_t i = 6; i < v.streams[5].size(); ++i) v.streams[5][i] ^= 0x5a;
            }),
     "stream 5 (harmonics) is refused"},
    {"CutStream",
     edited(2,
            [](Version4& v) {
                // Cuts the frame in half and updates the table to match, so the stream still lies
                // inside the file.
                v.streams[0].resize(v.streams[0].size() / 2);
                v.table[0].first = v.streams[0].size();
            }),
     "stream 0 (positions) is refused"},
    {"BytesAfterAFrame",
     edited(2,
            [](Version4& v) {
                // An extra zero byte inside the stream's declared size, after its frame ends.
                v.streams[1].push_back(0);
                v.table[1].first = v.streams[1].size();
            }),
     "bytes follow its zstd frame"},
    {"ExtensionRecordPastTheHeaderZone",
     [] {
         // The record claims 100 payload bytes, but only 8 lie before the table.
         Version4 v(scene(), 2, extensionRecord(1, 100, 8));
         return v.bytes();
     },
     "runs past the header zone"},
    {"ExtensionRecordCutShort",
     [] {
         // Five bytes cannot hold a record's two four-byte fields.
         Version4 v(scene(), 2, std::vector<uint8_t>(5, 1));
         return v.bytes();
     },
     "is cut short by the table of contents"},
};

class SpzVersion4Hostile : public testing::TestWithParam<Version4Hostile> {};

} // namespace

TEST_P(SpzVersion4Hostile, IsRefusedWithItsMessage)
{
    const Version4Hostile& c = GetParam();
    const std::vector<uint8_t> file = c.file();
    const std::string message = c.message;
    qrntest::TempDir dir;
    const auto path = dir.file("hostile.spz");
    writeFileBytes(path, file);
    // Starts from a non-empty cloud, so the test can check that a refused file leaves it empty.
    GaussianCloud cloud = randomCloud(2, 1, 1.0f, 1);
    bool read = true;
    const std::string out = captureStdout([&] { read = spz::readSpz(utf8(path), cloud); });
    EXPECT_FALSE(read);
    EXPECT_EQ(cloud.numPoints, 0);
    EXPECT_TRUE(cloud.positions.empty() && cloud.sh.empty());
    EXPECT_NE(out.find(message), std::string::npos) << out;
    // The output must begin with the error prefix and the path.
    EXPECT_EQ(out.rfind("[SPZ ERROR] " + utf8(path) + ": ", 0), 0u) << out;
}

INSTANTIATE_TEST_SUITE_P(Cases, SpzVersion4Hostile, testing::ValuesIn(kVersion4Hostile),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpzVersion4, ZeroPointsLoadAsAnEmptyCloud)
{
    // back starts with three points, to show a zero-count file replaces them rather than leaving
    // them.
    const std::vector<uint8_t> file = Version4(GaussianCloud(), 0).bytes();
    GaussianCloud back = randomCloud(3, 0, 1.0f, 1);
    ASSERT_TRUE(spz::loadSpz(file.data(), file.size(), back));
    EXPECT_EQ(back.numPoints, 0);
    EXPECT_TRUE(back.consistent());
}

TEST(SpzRotations, SmallestThreeWordsRoundTrip)
{
    const GaussianCloud cloud = randomCloud(2000, 0, 1.0f, 44);
    std::vector<float> out(4);
    for (int i = 0; i < cloud.numPoints; ++i) {
        const float* q = &cloud.rotations[4 * static_cast<size_t>(i)];
        const uint32_t word = spz::quantiseSmallestThree(q);
        // Only the index of the largest component is compared with the local encoder. The check
        // then turns to the decoded rotation itself.
        ASSERT_EQ(word >> 30, smallestThree(q) >> 30) << i;
        uint8_t bytes[4];
        std::memcpy(bytes, &word, 4);
        spz::unpackSmallestThree(bytes, 1, out.data());
        float dot = 0, norm = 0;
        // Decoding may return q or -q, which are the same rotation, so the test compares the
        // absolute value of the dot product against one.
        for (int k = 0; k < 4; ++k) dot += q[k] * out[k], norm += out[k] * out[k];
        ASSERT_NEAR(norm, 1.0f, 1e-5f);
        ASSERT_GT(std::fabs(dot), 0.99999f) << i;
    }
}

TEST(SpzVersion4, ConvertSplatFileWritesEachKindAndLoadSplatReadsThem)
{
    qrntest::TempDir dir;
    const GaussianCloud cloud = randomCloud(120, 3, 10.0f, 6);
    const auto ply = dir.file("in.ply");
    ASSERT_TRUE(spz::writeSplatPly(cloud, utf8(ply)));
    struct Case {
        const char* name;
        int format;
        uint8_t first;
    };
    // Expected first byte of each kind: the version-4 magic, the gzip header byte for version 2,
    // and the start of a PLY header.
    for (const Case& c : {Case{"v4.spz", TARNIX_SPLAT_SPZ4, 'N'}, Case{"v2.spz", TARNIX_SPLAT_SPZ2, 0x1f},
                          Case{"out.ply", TARNIX_SPLAT_PLY, 'p'}}) {
        const auto out = dir.file(c.name);
        std::string log = captureStdout([&] {
            EXPECT_TRUE(ConvertSplatFile(ply.wstring().c_str(), out.wstring().c_str(), c.format)) << c.name;
        });
        ASSERT_EQ(readFileBytes(out).at(0), c.first) << c.name << ": " << log;
        int id = -1;
        log = captureStdout([&] { id = LoadSplat(out.wstring().c_str(), -1); });
        EXPECT_GT(id, 0) << c.name << ": " << log;
        // Each converted file must load with its degree-3 harmonics intact.
        EXPECT_NE(log.find("Degrees: 3"), std::string::npos) << c.name << ": " << log;
        CloseSplat(id);
    }
    const std::string log = captureStdout([&] {
        // Kind 3 is not accepted, and a missing input yields no splats. Both must fail with their
        // messages.
        EXPECT_FALSE(ConvertSplatFile(ply.wstring().c_str(), dir.file("x.spz").wstring().c_str(), 3));
        EXPECT_FALSE(ConvertSplatFile(dir.file("none.ply").wstring().c_str(), dir.file("y.spz").wstring().c_str(),
                                      TARNIX_SPLAT_SPZ4));
    });
    EXPECT_NE(log.find("unknown file kind 3"), std::string::npos) << log;
    EXPECT_NE(log.find("no splats could be read from"), std::string::npos) << log;
}
