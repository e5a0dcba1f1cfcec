// The build exports on small clouds: the empty file, node encodings that
// merge or keep points, refusals, failures and file growth.
#include "BuildSupport.h"
#include "EngineTest.h"
#include "build/NodeEncoder.h"
#include "build/QRNBuilder.h"
#include "format/ByteIO.h"

#include <cstring>

using namespace buildtest;
using tarnix::loadLE;

namespace {

class BuildExports : public qrntest::EngineTest {
protected:
    // Resets the static test hooks, so a failed compression or a small first file size cannot leak
    // into later tests.
    void TearDown() override
    {
        cancelQRN();
        tarnix::build::NodeEncoder::failCompressionForTesting(false);
        tarnix::build::QRNBuilder::setFirstFileSizeForTesting(0);
        EngineTest::TearDown();
    }
    // No file of the build is left beside `path`.
    void expectNoLeftovers(const std::filesystem::path& path)
    {
        EXPECT_FALSE(std::filesystem::exists(path.string() + ".scratch"));
        EXPECT_FALSE(std::filesystem::exists(path.string() + ".part"));
    }
};

// Unit-cube bounds shared by the refusal and empty-build tests.
const double kUnitBounds[6] = {0, 0, 0, 1, 1, 1};

} // namespace

TEST_F(BuildExports, AnEmptyBuildIs141Bytes)
{
    const auto path = dir.file("empty.qrn");
    // buildFile answers 1 when the build succeeds.
    ASSERT_EQ(buildFile(path, kUnitBounds, Cloud{}, 30), 1);
    const std::vector<uint8_t> bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 141u);
    EXPECT_EQ(loadLE<int32_t>(&bytes[0]), 19800707);
    EXPECT_EQ(loadLE<int32_t>(&bytes[4]), 30);
    EXPECT_EQ(loadLE<int32_t>(&bytes[8]), 1);
    EXPECT_EQ(loadLE<int64_t>(&bytes[12]), 0);
    // The stored bounds are padded by 0.01 on each side: a minimum of 0 becomes -0.01 and a
    // maximum of 1 becomes 1.01.
    EXPECT_EQ(loadLE<double>(&bytes[20]), -0.01);
    EXPECT_EQ(loadLE<double>(&bytes[44]), 1.01);
    EXPECT_EQ(bytes[124], 4);  // axis x, no children
    EXPECT_EQ(loadLE<uint32_t>(&bytes[125]), 0u);
    EXPECT_EQ(loadLE<uint32_t>(&bytes[129]), 0u);
    EXPECT_EQ(loadLE<uint64_t>(&bytes[133]), 0u);
    expectNoLeftovers(path);
    EXPECT_EQ(getQRNProgress(5), 0);
}

TEST_F(BuildExports, PointsSharingOneCellBecomeOnePoint)
{
    struct Case {
        unsigned mode;
        int64_t expected;
    };
    // The root is a leaf (edge < 1) at 1 mm resolution: five points within
    // a tenth of a millimetre.
    for (const Case c : {Case{30, 1}, Case{20, 5}}) {
        Cloud cloud;
        for (int i = 0; i < 5; ++i) {
            // x runs from 0.2504 to 0.25044, so all five points lie within 0.04 mm of each other.
            cloud.xyz.insert(cloud.xyz.end(), {0.2504 + i * 0.00001, 0.2503, 0.2502});
            cloud.attributes.insert(cloud.attributes.end(), {200, 100, 50, 25, 3});
        }
        const double bounds[6] = {0, 0, 0, 0.5, 0.5, 0.5};
        const auto path = dir.file("cell" + std::to_string(c.mode) + ".qrn");
        ASSERT_EQ(buildFile(path, bounds, cloud, c.mode), 1);
        const int id = loadPointCloudFile(path.wstring().c_str());
        ASSERT_GE(id, 0);
        EXPECT_EQ(getPointCount(id), c.expected) << "mode " << c.mode;
        closePointCloud(id);
    }
}

TEST_F(BuildExports, IdenticalPointsBothReachARawFile)
{
    Cloud cloud;
    for (int i = 0; i < 2; ++i) {
        cloud.xyz.insert(cloud.xyz.end(), {3.0, 4.0, 5.0});
        cloud.attributes.insert(cloud.attributes.end(), {1, 2, 3, 4, 5});
    }
    const double bounds[6] = {0, 0, 0, 10, 10, 10};
    const auto path = dir.file("twins.qrn");
    ASSERT_EQ(buildFile(path, bounds, cloud, 20), 1);
    const int id = loadPointCloudFile(path.wstring().c_str());
    ASSERT_GE(id, 0);
    const ReadBack back = readAll(id, false);
    // Two points of three coordinates each: mode 20 keeps exact twins as two points.
    ASSERT_EQ(back.xyz.size(), 6u);
    for (double v : {back.xyz[0], back.xyz[3]}) EXPECT_NEAR(v, 3.0, 1e-5);
}

TEST_F(BuildExports, RefusalsAndCounts)
{
    const auto path = dir.file("refuse.qrn");
    // Mode 22 is refused.
    EXPECT_EQ(createQRN(path.wstring().c_str(), kUnitBounds, 0, 22), 0);
    const double inverted[6] = {0, 0, 0, -1, 1, 1};
    // A maximum below its minimum is refused, and so is a NaN bound.
    EXPECT_EQ(createQRN(path.wstring().c_str(), inverted, 0, 30), 0);
    const double notANumber[6] = {0, NAN, 0, 1, 1, 1};
    EXPECT_EQ(createQRN(path.wstring().c_str(), notANumber, 0, 30), 0);
    // The folder named in the path does not exist, so the build cannot start.
    EXPECT_EQ(createQRN(dir.file("missing/folder.qrn").wstring().c_str(), kUnitBounds, 0, 30), 0);
    const double p[3] = {0.5, 0.5, 0.5};
    EXPECT_EQ(addPoints(p, nullptr, nullptr, 1), 0);  // no build

    ASSERT_EQ(createQRN(path.wstring().c_str(), kUnitBounds, 0, 30), 1);
    // The points are (1.01, 1.01, 1.01), (1.02, 0.5, 0.5) and (0.5, 0.5, 0.5). The first lies
    // exactly on the padded maximum of 1.01 and is kept, while x = 1.02 lies beyond it.
    const double points[] = {1.01, 1.01, 1.01, 1.02, 0.5, 0.5, 0.5, 0.5, 0.5};
    EXPECT_EQ(addPoints(points, nullptr, nullptr, 3), 1);
    EXPECT_EQ(getQRNProgress(0), 2);  // the corner and the middle; 0.02 outside is refused
    // A negative count or a null coordinate array is refused.
    EXPECT_EQ(addPoints(points, nullptr, nullptr, -1), 0);
    EXPECT_EQ(addPoints(nullptr, nullptr, nullptr, 1), 0);
    indexQRN(0, 0, 0);
    EXPECT_EQ(addPoints(points, nullptr, nullptr, 1), 0);  // sealed once indexing
    // waitForBuild answers 1 once the build has finished well.
    ASSERT_EQ(waitForBuild(), 1);
    EXPECT_EQ(getQRNProgress(1), 2);
    EXPECT_EQ(getQRNProgress(2), 0);
    expectNoLeftovers(path);
}

TEST_F(BuildExports, FilesGrowPastTheirFirstSize)
{
    // Files of 64 KiB: the scratch file has three 17-byte-record slots and
    // the output room for about 15,000 compressed points.
    tarnix::build::QRNBuilder::setFirstFileSizeForTesting(64 << 10);
    const Cloud cloud = randomCloud(150000, 0, 200, false, 11);
    const double bounds[6] = {0, 0, 0, 200, 200, 200};
    // Both modes must read back every one of the 150,000 points after the files grow.
    for (unsigned mode : {20u, 30u}) {
        const auto path = dir.file("grown" + std::to_string(mode) + ".qrn");
        ASSERT_EQ(buildFile(path, bounds, cloud, mode), 1);
        const int id = loadPointCloudFile(path.wstring().c_str());
        ASSERT_GE(id, 0);
        EXPECT_EQ(getPointCount(id), 150000);
        const ReadBack back = readAll(id, false);
        EXPECT_EQ(back.xyz.size(), cloud.xyz.size());
        closePointCloud(id);
        expectNoLeftovers(path);
    }
}

TEST_F(BuildExports, ACompressionFailureEndsTheBuildWithoutAFile)
{
    const auto path = dir.file("broken.qrn");
    const std::vector<uint8_t> old = {1, 2, 3};
    // The test requires the bytes already at the path to be untouched when the build fails.
    qrntest::writeFile(path, old);  // an older file at the path survives
    tarnix::build::NodeEncoder::failCompressionForTesting(true);
    const Cloud cloud = randomCloud(5000, 0, 10, false);
    const double bounds[6] = {0, 0, 0, 10, 10, 10};
    // A build that fails answers -1.
    EXPECT_EQ(buildFile(path, bounds, cloud, 30), -1);
    EXPECT_EQ(readBytes(path), old);
    expectNoLeftovers(path);
}

TEST_F(BuildExports, OutliersAndSpacingThinTheLeaves)
{
    // A dense blob and a few lone points: the lone points are outliers, and a
    // spacing of 0.05 thins the blob.
    Cloud cloud = randomCloud(4000, 4, 5, false, 2);
    const Cloud lone = randomCloud(5, 0, 10, false, 3);
    for (size_t i = 0; i < lone.size(); ++i) {
        const double* p = &lone.xyz[3 * i];
        // Lone points whose x lies between 3.5 and 5.5 are dropped, so each one that is kept lies
        // outside that band.
        if (p[0] > 3.5 && p[0] < 5.5) continue;
        cloud.xyz.insert(cloud.xyz.end(), p, p + 3);
        // Five zero attribute bytes per point, the same width as the attributes in the other
        // tests.
        cloud.attributes.insert(cloud.attributes.end(), 5, 0);
    }
    const double bounds[6] = {0, 0, 0, 10, 10, 10};
    struct Case {
        double outliers, spacing;
        int64_t atMost, atLeast;
    };
    // An outlier setting of 0.5 must leave exactly 4,000 points, the size of the blob. A spacing
    // of 0.05 must remove at least one point and keep at least 100.
    for (const Case c : {Case{0.5, 0, 4000, 4000}, Case{0, 0.05, 3999, 100}}) {
        const auto path = dir.file("thin.qrn");
        ASSERT_EQ(buildFile(path, bounds, cloud, 20, c.outliers, c.spacing), 1);
        const int id = loadPointCloudFile(path.wstring().c_str());
        ASSERT_GE(id, 0);
        EXPECT_LE(getPointCount(id), c.atMost);
        EXPECT_GE(getPointCount(id), c.atLeast);
        closePointCloud(id);
    }
}
