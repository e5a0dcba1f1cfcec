// LoadSplat, SaveSplat, GetSplatBoundingBox and CloseSplat through the C
// interface, and the records of a loaded scene.
#include "SplatFixtures.h"
#include "QrnWriter.h"
#include "TarnixEngine.h"
#include "splat/GaussianCloud.h"
#include "splat/SplatLibrary.h"

#include <cmath>

using namespace splattest;

namespace {

// Floats per SaveSplat input record: 3 position, 3 per-channel base values, 1 opacity logit, 3 log
// scales, 4 rotation components, then 45 coefficients (15 per channel), so 3 + 3 + 1 + 3 + 4 + 45
// = 59.
constexpr int kSaveFloats = 59;

// `count` input records of SaveSplat with distinct values.
std::vector<float> saveRecords(int count)
{
    std::vector<float> s(static_cast<size_t>(count) * kSaveFloats);
    for (int i = 0; i < count; ++i) {
        float* r = &s[static_cast<size_t>(i) * kSaveFloats];
        // Positions differ per record, so a record read back at the wrong index fails the
        // comparisons below.
        r[0] = 1.0f + i, r[1] = -2.0f - i, r[2] = 0.5f * i;
        r[3] = 0.1f, r[4] = 0.2f, r[5] = -0.3f;
        r[6] = 0.4f * i - 1.0f;
        // Log scales of 2, 3 and 4, whose squares 4, 9 and 16 form the covariance diagonal before
        // rotation.
        r[7] = std::log(2.0f), r[8] = std::log(3.0f), r[9] = std::log(4.0f);
        // A quarter turn about z: (x, y, z, w) = (0, 0, sin 45, cos 45).
        r[10] = 0.0f, r[11] = 0.0f, r[12] = std::sqrt(0.5f), r[13] = std::sqrt(0.5f);
        // Coefficients are channel-interleaved: coefficient k (1 to 15) of channel c sits at 14 +
        // 3(k - 1) + c, and the 0.001 * i term keeps them distinct per record.
        for (int k = 0; k < 45; ++k) r[14 + k] = 0.01f * k - 0.2f + 0.001f * i;
    }
    return s;
}

// The wide string returned here lives until the end of the full expression that calls LoadSplat or
// SaveSplat, so its c_str() stays valid for that call.
std::wstring wide(const std::filesystem::path& path)
{
    return path.wstring();
}

// Loads through the C entry point with the path length in wide characters and hides what LoadSplat
// prints; the tests treat a positive id as success and -1 as failure.
int load(const std::filesystem::path& path)
{
    int id = 0;
    captureStdout([&] { id = LoadSplat(wide(path).c_str(), static_cast<int>(wide(path).size())); });
    return id;
}

} // namespace

TEST(SplatExports, SavedPlyLoadsIntoFullRecords)
{
    qrntest::TempDir dir;
    const auto path = dir.file("scene.ply");
    const std::vector<float> in = saveRecords(3);
    ASSERT_TRUE(SaveSplat(wide(path).c_str(), in.data(), 3, false));
    std::string out;
    int id = 0;
    // Printing is captured to check the degree: 45 coefficients are 15 per channel, which is
    // degree 3.
    out = captureStdout([&] { id = LoadSplat(wide(path).c_str(), static_cast<int>(wide(path).size())); });
    ASSERT_GT(id, 0);
    EXPECT_NE(out.find("Degrees: 3\n"), std::string::npos) << out;
    const auto cloud = tarnix::SplatLibrary::instance().find(id);
    ASSERT_TRUE(cloud);
    ASSERT_EQ(cloud->count, 3u);
    ASSERT_TRUE(cloud->full);
    // The loaded record is 61 floats (244 bytes): position 0-2, opacity 3, four floats per channel
    // at 4-15 (base value, then coefficients 1-3), covariance 16-24, and twelve higher
    // coefficients per channel at 25-60. Attribute offsets are in bytes: 88 is float 22 and 228 is
    // float 57.
    EXPECT_EQ(cloud->stride, 244u);
    EXPECT_EQ(cloud->attributeCount, 16);
    EXPECT_EQ(cloud->attributes[6].offset, 88u);
    EXPECT_EQ(cloud->attributes[6].components, 3u);
    EXPECT_EQ(cloud->attributes[15].offset, 228u);
    for (int i = 0; i < 3; ++i) {
        const float* s = &in[static_cast<size_t>(i) * kSaveFloats];
        const float* r = cloud->record(static_cast<size_t>(i));
        EXPECT_EQ(r[0], s[0]);
        EXPECT_EQ(r[1], s[1]);
        EXPECT_NEAR(r[3], sigmoid(s[6]), 1e-6f);
        EXPECT_EQ(r[4], s[3]);
        EXPECT_EQ(r[8], s[4]);
        EXPECT_EQ(r[12], s[5]);
        for (int c = 0; c < 3; ++c) {
            // For k = 2, c = 1 this compares r[10] with s[18]; the last case, k = 15, c = 2,
            // compares r[60] with s[58], the final input float.
            for (int k = 1; k <= 3; ++k) EXPECT_EQ(r[4 + 4 * c + k], s[14 + 3 * (k - 1) + c]);
            for (int k = 4; k <= 15; ++k) EXPECT_EQ(r[25 + 12 * c + (k - 4)], s[14 + 3 * (k - 1) + c]);
        }
        // R diag(4, 9, 16) R^T for a quarter turn about z swaps the x and y variances.
        const float expected[9] = {9, 0, 0, 0, 4, 0, 0, 0, 16};
        // The covariance is held row by row in r[16] to r[24].
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(r[16 + k], expected[k], 1e-4f) << k;
    }
    // Closing removes the scene from the library, so find returns nothing for the same id
    // afterwards.
    CloseSplat(id);
    EXPECT_FALSE(tarnix::SplatLibrary::instance().find(id));
}

TEST(SplatExports, SavedSpzLoadsWithinTheSteps)
{
    qrntest::TempDir dir;
    const auto path = dir.file("scene.spz");
    const std::vector<float> in = saveRecords(4);
    ASSERT_TRUE(SaveSplat(wide(path).c_str(), in.data(), 4, true));
    const int id = load(path);
    ASSERT_GT(id, 0);
    const auto cloud = tarnix::SplatLibrary::instance().find(id);
    ASSERT_EQ(cloud->count, 4u);
    ASSERT_TRUE(cloud->full);
    for (int i = 0; i < 4; ++i) {
        const float* s = &in[static_cast<size_t>(i) * kSaveFloats];
        const float* r = cloud->record(static_cast<size_t>(i));
        // Half a step of a position stored with 12 fractional bits (1/4096).
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(r[k], s[k], 0.5f / 4096);
        // Opacity is stored in one byte, so it may be off by half of 1/255.
        EXPECT_NEAR(r[3], sigmoid(s[6]), 0.5f / 255 + 1e-5f);
        // r[20] is the middle of the covariance, the y variance, which after the quarter turn is
        // the x scale squared (4). A log scale off by 1/32 changes a variance by up to e^(1/16),
        // about 6.5%, inside the 7% allowed.
        EXPECT_NEAR(r[16 + 4], 4.0f, 4.0f * 0.07f);  // scales within a 1/32 log step
    }
    CloseSplat(id);
}

TEST(SplatExports, BoundingBoxCoversBothFilesForEitherId)
{
    qrntest::TempDir dir;
    std::vector<float> a = saveRecords(2), b = saveRecords(1);
    // The first record of a and the only record of b lie far outside every other position, so they
    // alone fix the box.
    a[0] = -5e8f, a[1] = -6e8f, a[2] = -7e8f;
    b[0] = 5e8f, b[1] = 6e8f, b[2] = 7e8f;
    // The test still expects b.PLY, with its upper-case extension, to load and to get the next id.
    const auto pa = dir.file("a.ply"), pb = dir.file("b.PLY");
    ASSERT_TRUE(SaveSplat(wide(pa).c_str(), a.data(), 2, false));
    ASSERT_TRUE(SaveSplat(wide(pb).c_str(), b.data(), 1, false));
    const int first = load(pa), second = load(pb);
    ASSERT_GT(first, 0);
    EXPECT_EQ(second, first + 1);
    double boxA[6], boxB[6];
    // Both ids report the same box, which covers both files.
    GetSplatBoundingBox(first, boxA);
    GetSplatBoundingBox(second, boxB);
    // These values are whole multiples of the float spacing at their size (32 for 5e8, 64 for 6e8
    // and 7e8), so the stored floats convert to these doubles exactly and exact comparison holds.
    const double expected[6] = {-5e8, -6e8, -7e8, 5e8, 6e8, 7e8};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(boxA[k], expected[k]) << k;
        EXPECT_EQ(boxB[k], expected[k]) << k;
    }
    double untouched[6] = {1, 2, 3, 4, 5, 6};
    // An unknown id leaves the output array as it was.
    GetSplatBoundingBox(second + 100, untouched);
    EXPECT_EQ(untouched[0], 1.0);
    CloseSplat(first);
    CloseSplat(first);  // unknown now: ignored
    // Once closed, the first id is unknown too and leaves the array unchanged.
    GetSplatBoundingBox(first, untouched);
    EXPECT_EQ(untouched[5], 6.0);
    GetSplatBoundingBox(second, boxB);
    EXPECT_EQ(boxB[0], -5e8);  // the shared box is never narrowed
    CloseSplat(second);
}

TEST(SplatExports, PathLengthLimitsThePath)
{
    qrntest::TempDir dir;
    const auto path = dir.file("short.ply");
    const std::vector<float> in = saveRecords(1);
    ASSERT_TRUE(SaveSplat(wide(path).c_str(), in.data(), 1, false));
    const std::wstring longer = wide(path) + L"trailing";
    int id = 0;
    // Only the first path-length characters are read, so the appended text is not part of the
    // path.
    captureStdout([&] { id = LoadSplat(longer.c_str(), static_cast<int>(wide(path).size())); });
    EXPECT_GT(id, 0);
    CloseSplat(id);
}

TEST(SplatExports, UnreadableFilesGiveMinusOne)
{
    qrntest::TempDir dir;
    const auto notSpz = dir.file("junk.spz");
    writeFileBytes(notSpz, std::string("this is not a splat file"));
    const auto badPly = dir.file("junk.ply");
    writeFileBytes(badPly, std::string("ply\nformat ascii 1.0\n"));
    // Bytes that are no SPZ, a PLY header without its elements or end, and a file that does not
    // exist each give -1 and the same message.
    for (const auto& path : {notSpz, badPly, dir.file("missing.spz")}) {
        std::string out;
        int id = 0;
        out = captureStdout([&] { id = LoadSplat(wide(path).c_str(), static_cast<int>(wide(path).size())); });
        EXPECT_EQ(id, -1) << path;
        EXPECT_NE(out.find("LoadSplat: no splats could be read from"), std::string::npos) << out;
    }
    // A null path with length 0 also gives -1.
    EXPECT_EQ(LoadSplat(nullptr, 0), -1);
}

TEST(SplatExports, SaveSplatRefusesWhatItCannotWrite)
{
    qrntest::TempDir dir;
    const std::vector<float> in = saveRecords(2);
    // A null path, null data with a nonzero count, a negative count and a folder that does not
    // exist are each refused; their messages are captured and dropped.
    captureStdout([&] {
        EXPECT_FALSE(SaveSplat(nullptr, in.data(), 2, true));
        EXPECT_FALSE(SaveSplat(wide(dir.file("a.spz")).c_str(), nullptr, 2, true));
        EXPECT_FALSE(SaveSplat(wide(dir.file("a.spz")).c_str(), in.data(), -1, true));
        EXPECT_FALSE(SaveSplat(wide(dir.file("missing-folder/a.ply")).c_str(), in.data(), 2, false));
    });
    // An empty scene is a valid file of either kind.
    for (bool asSpz : {true, false}) {
        const auto path = dir.file(asSpz ? "empty.spz" : "empty.ply");
        // Null data with count 0 is accepted, and the empty file still loads with a positive id.
        ASSERT_TRUE(SaveSplat(wide(path).c_str(), nullptr, 0, asSpz));
        const int id = load(path);
        EXPECT_GT(id, 0);
        EXPECT_EQ(tarnix::SplatLibrary::instance().find(id)->count, 0u);
        CloseSplat(id);
    }
}
