// The temporary point cache: its box and count, batches handed to a build,
// moves, precision and the file's lifetime.
#include "BuildSupport.h"
#include "EngineTest.h"
#include "build/TempCache.h"

#include <cfloat>

using namespace buildtest;
using tarnix::build::TempCache;

namespace {

class Cache : public qrntest::EngineTest {
protected:
    // Closes the cache and cancels any build before the base class tears down, so no test hands a
    // cache file or running build on to the next.
    void TearDown() override
    {
        closeTempCache();
        cancelQRN();
        EngineTest::TearDown();
    }
    std::filesystem::path cachePath() const { return dir.file("points.cache"); }
    // create() asserts success, so a test whose cache cannot be made stops there.
    void create() { ASSERT_EQ(createTempCache(cachePath().wstring().c_str()), 1); }
};

} // namespace

TEST_F(Cache, BoxSlotsFollowXMinusZY)
{
    create();
    double box[6];
    getCacheBoundingBox(box);
    // An empty cache reports an inverted box, DBL_MAX as its minimum and -DBL_MAX as its maximum,
    // so the first point sets both ends.
    EXPECT_EQ(box[0], DBL_MAX);
    EXPECT_EQ(box[3], -DBL_MAX);
    const double xyz[] = {1, 2, 3, -1, 5, 1};
    ASSERT_TRUE(addCachePoints(xyz, nullptr, 2));
    EXPECT_EQ(getCacheCount(), 2);
    getCacheBoundingBox(box);
    // The slots run x, -z, y for the minimum and then for the maximum. From (1, 2, 3) and (-1, 5,
    // 1) the minima are x -1, -z -3, y 2 and the maxima are x 1, -z -1, y 5.
    const double want[6] = {-1, -3, 2, 1, -1, 5};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(box[k], want[k]) << k;
    // Each cached point takes 17 bytes in the file.
    EXPECT_EQ(std::filesystem::file_size(cachePath()), 2u * 17u);
}

TEST_F(Cache, RefusalsAndTheFilesLifetime)
{
    const double xyz[3] = {0, 0, 0};
    // Before any cache exists, adding fails and a hand-over returns 0. Creating a cache in a
    // folder that does not exist returns 0.
    EXPECT_FALSE(addCachePoints(xyz, nullptr, 1));  // no cache
    EXPECT_EQ(transferCachePoints(0, nullptr, nullptr), 0);
    EXPECT_EQ(createTempCache(dir.file("no/such/folder/c").wstring().c_str()), 0);
    create();
    // A negative count and a null position array are both refused, and the cache then still takes
    // a valid point.
    EXPECT_FALSE(addCachePoints(xyz, nullptr, -1));
    EXPECT_FALSE(addCachePoints(nullptr, nullptr, 1));
    ASSERT_TRUE(addCachePoints(xyz, nullptr, 1));
    // After rewinding, only batches that were added can be handed over; index 1 and index -1 both
    // return 0.
    rewindCache();
    EXPECT_EQ(transferCachePoints(1, nullptr, nullptr), 0);   // never added
    EXPECT_EQ(transferCachePoints(-1, nullptr, nullptr), 0);
    EXPECT_TRUE(std::filesystem::exists(cachePath()));
    EXPECT_TRUE(closeTempCache());
    // Closing deletes the cache file. A second close on a cache already closed still reports
    // success.
    EXPECT_FALSE(std::filesystem::exists(cachePath()));
    EXPECT_TRUE(closeTempCache());
    // A new cache starts empty.
    create();
    EXPECT_EQ(getCacheCount(), 0);
}

TEST_F(Cache, BatchesReachTheBuildMovedAndRounded)
{
    create();
    // The first point is the origin; a point 10 km away comes back with the
    // rounding of a 32-bit float offset.
    const double first[] = {100.25, 200.5, 300.75, 101, 201, 301};
    const double far[] = {10100.123456789, 200.5, 300.75};
    const uint8_t colours[] = {10, 20, 30, 40, 5, 11, 21, 31, 41, 6};
    // Batch 0 holds two points whose attribute groups start with 10 and 11. Batch 1 holds the far
    // point, whose attributes start at colours + 5 with 11.
    ASSERT_TRUE(addCachePoints(first, colours, 2));
    ASSERT_TRUE(addCachePoints(far, colours + 5, 1));
    const double bounds[6] = {0, 0, 0, 20200, 500, 500};
    const auto path = dir.file("moved.qrn");
    // The build is sized from getCacheCount (3 points, mode 20) and must exist before any batch is
    // handed over.
    ASSERT_EQ(createQRN(path.wstring().c_str(), bounds, getCacheCount(), 20), 1);
    rewindCache();
    // Moving from the origin to (10, 0, 0) shifts every handed-over x by 10.
    const double from[3] = {0, 0, 0}, to[3] = {10, 0, 0};
    // Batches may come in any order: each is read at its own place.
    EXPECT_EQ(transferCachePoints(1, from, to), 1);
    EXPECT_EQ(transferCachePoints(0, from, to), 1);
    indexQRN(0, 0, 0);
    ASSERT_EQ(waitForBuild(), 1);
    const int id = loadPointCloudFile(path.wstring().c_str());
    const ReadBack back = readAll(id, false);
    ASSERT_EQ(back.xyz.size(), 9u);
    // The far point's offset from the origin 100.25 is held as a float, so it loses digits. It is
    // then added back to 100.25 and shifted by 10. EXPECT_NE checks that this rounding really
    // differs from the exact 10110.123456789.
    const double farX = static_cast<double>(static_cast<float>(10100.123456789 - 100.25)) + 100.25 + 10;
    bool sawFar = false;
    for (size_t j = 0; j < 3; ++j) {
        const double x = back.xyz[3 * j];
        if (x > 1000) {
            sawFar = true;
            EXPECT_NEAR(x, farX, 1e-3);
            EXPECT_NE(farX, 10110.123456789);
            // Mode 20 keeps attribute bytes unchanged, so the far point's first byte is 11, the
            // first of batch 1's colours.
            EXPECT_EQ(back.attributes[5 * j], 11);
        } else {
            // The two batch-0 points come back at 100.25 + 10 and 101 + 10.
            EXPECT_TRUE(std::fabs(x - 110.25) < 1e-4 || std::fabs(x - 111) < 1e-4) << x;
        }
    }
    EXPECT_TRUE(sawFar);
}

TEST_F(Cache, LargeBatchesGoOverInMillionPointCalls)
{
    create();
    const size_t n = 2500000;
    std::vector<double> xyz(3 * n);
    for (size_t i = 0; i < n; ++i) {
        xyz[3 * i] = static_cast<double>(i % 1000);
        xyz[3 * i + 1] = static_cast<double>(i / 1000 % 1000);
        xyz[3 * i + 2] = 1.5;
    }
    ASSERT_TRUE(addCachePoints(xyz.data(), nullptr, static_cast<int>(n)));
    rewindCache();
    std::vector<int> calls;
    double sumX = 0;
    // Calling TempCache::transfer with its own callback shows how one batch of 2,500,000 points is
    // split up; the callback returns 1 to accept each call.
    const int taken = TempCache::instance().transfer(0, nullptr, nullptr, [&](const double* p, const uint8_t*, int count) {
        calls.push_back(count);
        for (int i = 0; i < count; ++i) sumX += p[3 * i];
        return 1;
    });
    EXPECT_EQ(taken, 1);
    // Each call carries at most 1,000,000 points, so 2,500,000 arrive as 1,000,000, 1,000,000 and
    // 500,000.
    EXPECT_EQ(calls, (std::vector<int>{1000000, 1000000, 500000}));
    // x cycles through 0 to 999 2500 times, and each cycle sums 999 × 1000 / 2 = 499500. Every
    // partial sum is an exact double, so EXPECT_EQ can compare exactly.
    EXPECT_EQ(sumX, 999.0 * 1000 / 2 * 2500);
    // With no build running, the hand-over is refused.
    EXPECT_EQ(transferCachePoints(0, nullptr, nullptr), 0);
}
