// The registry of open clouds: ids, write access, readiness and not-found
// answers of every query.
#include "EngineTest.h"
#include "api/Engine.h"

#include <mutex>
#include <shared_mutex>

using namespace qrntest;

namespace {

// Each test writes small clouds into the fixture's directory and checks ids, write access and
// not-found answers through the public calls.
class Registry : public EngineTest {
protected:
    std::filesystem::path writeCloud(const std::string& name, int version = 20)
    {
        TestCloud cloud = makeCloud(version, 1, 4);
        const auto path = dir.file(name);
        writeFile(path, encodeQrn(cloud));
        return path;
    }
    int open(const std::filesystem::path& path) { return loadPointCloudFile(path.wstring().c_str()); }
    bool writable(int id)
    {
        auto& e = tarnix::engine();
        std::shared_lock<tarnix::platform::RwLock> lock(e.registryLock);
        // Only reads, so a shared lock on the registry is enough; `id` must name an open cloud.
        return e.find(id)->writable;
    }
};

} // namespace

TEST_F(Registry, IdsFollowTheOpenCountAndStayReachable)
{
    const auto a = writeCloud("a.qrn"), b = writeCloud("b.qrn"), c = writeCloud("c.qrn");
    EXPECT_EQ(open(a), 0);
    EXPECT_EQ(open(b), 1);
    closePointCloud(0);
    // After closing id 0, the counter falls to the number of clouds still open, which is 1.
    EXPECT_EQ(tarnix::engine().nextCloudId, 1);
    EXPECT_EQ(getNodeCount(0), 0);
    EXPECT_EQ(getNodeCount(1), 3);
    // The count is 1, but B holds id 1: C gets the next free id.
    const int idC = open(c);
    EXPECT_EQ(idC, 2);
    EXPECT_EQ(tarnix::engine().nextCloudId, 2);
    closePointCloud(1);
    closePointCloud(2);
    // With every cloud closed the counter is 0 again, so the first path reopens as id 0.
    EXPECT_EQ(tarnix::engine().nextCloudId, 0);
    EXPECT_EQ(open(a), 0);
}

TEST_F(Registry, SecondOpeningOfAPathIsReadOnly)
{
    const auto a = writeCloud("a.qrn");
    const int first = open(a), second = open(a);
    ASSERT_EQ(first, 0);
    ASSERT_EQ(second, 1);
    EXPECT_TRUE(writable(first));
    // The second opening of a path that is already open is marked read-only.
    EXPECT_FALSE(writable(second));
    closePointCloud(first);
    // The second still holds the path; once it is gone too, an opening may
    // write again.
    EXPECT_FALSE(writable(open(a)));
    reset();
    // reset closes every cloud, so no opening holds the path any more and the next one is
    // writable.
    EXPECT_TRUE(writable(open(a)));
}

TEST_F(Registry, NothingOpensBeforeInitOrForMissingFiles)
{
    const auto a = writeCloud("a.qrn");
    tarnix::engine().engineReady = false;  // as before initEngine
    EXPECT_EQ(open(a), -1);
    initEngine();
    EXPECT_EQ(open(dir.file("missing.qrn")), -1);
    EXPECT_EQ(open(dir.path()), -1);  // a directory
    EXPECT_EQ(loadPointCloudFile(nullptr), -1);
    EXPECT_EQ(open(a), 0);
}

TEST_F(Registry, UnknownIdsAndNodeIndicesGiveTheNotFoundResult)
{
    const int id = open(writeCloud("a.qrn"));
    ASSERT_EQ(id, 0);
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    double box[6] = {7, 7, 7, 7, 7, 7};
    // The box is filled with 7s first, so an unchanged value shows that the not-found calls wrote
    // nothing.
    getBoundingBox(5, box);
    getOrigin(5, box);
    EXPECT_EQ(box[0], 7);
    EXPECT_EQ(getPointCount(5), 0);
    EXPECT_EQ(getNodeCount(5), 0);
    EXPECT_EQ(getVersion(5), 0);
    uint8_t tree[9] = {};
    getTreeStructure(5, tree);
    EXPECT_EQ(tree[0], 0);
    // A negative index, the index one past the three nodes, and a large index all miss.
    for (int node : {-1, 3, 1 << 30}) {
        EXPECT_EQ(getNodePointCount(id, node), 0);
        EXPECT_EQ(getNodePoints(nullptr, nullptr, id, node, true), 0);
        EXPECT_FALSE(isNodeInFrustum(id, node, identity, identity));
    }
    EXPECT_FALSE(isNodeInFrustum(5, 0, identity, identity));
    // Closing an id that is not open leaves the open cloud alone.
    closePointCloud(5);  // nothing happens
    EXPECT_EQ(getNodeCount(id), 3);
}
