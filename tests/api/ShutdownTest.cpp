// shutdownEngine stops the node pools for the rest of the process, so it has
// a test program of its own.
#include "EngineTest.h"
#include "api/Engine.h"

using namespace qrntest;

namespace {
class Registry : public EngineTest {};
} // namespace

TEST_F(Registry, ShutdownStopsLoadingForGood)
{
    TestCloud cloud = makeCloud(20, 1, 4);
    const auto a = dir.file("a.qrn");
    writeFile(a, encodeQrn(cloud));
    auto open = [](const std::filesystem::path& p) { return loadPointCloudFile(p.wstring().c_str()); };
    ASSERT_EQ(open(a), 0);
    shutdownEngine();
    EXPECT_EQ(getNodeCount(0), 0);  // every cloud closed
    auto& e = tarnix::engine();
    EXPECT_TRUE(e.writablePool.stopped());
    EXPECT_TRUE(e.readOnlyPool.stopped());
    bool ran = false;
    e.writablePool.submit([&] { ran = true; });
    e.writablePool.waitIdle();  // returns: a stopped pool takes nothing
    EXPECT_FALSE(ran);
    initEngine();
    EXPECT_EQ(open(a), 0);
}
