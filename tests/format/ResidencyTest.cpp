// Node residency: which nodes a view keeps, loading, packing, strides,
// windows, eviction and the cache notifications.
#include "EngineTest.h"
#include "ResidencyProbe.h"
#include "format/PackedRecords.h"

#include "api/PointCloud.h"
#include "format/FileMemoryMap.h"

#include <chrono>
#include <cstring>
#include <thread>

using namespace qrntest;

namespace {

class Residency : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        registerCacheCallback(&CacheLog::record);
        // The log is emptied after the callback is registered, so each test sees only the events
        // that its own passes cause.
        CacheLog::take();
    }
    // A cloud 64 x 32 x 16 units from (10, 20, 30), five levels deep.
    int openTree(int version = 30, int depth = 4, int points = 50)
    {
        // With the defaults each node holds 50 points, which is the count the callback test
        // expects on every event.
        cloud = makeCloud(version, depth, points);
        // The reader's decoded points go into `expected`, one list per node index, and the packing
        // tests compare against them.
        return openCloud(cloud, "tree.qrn", &expected);
    }
    void setStride(int id, int opacity)
    {
        auto& e = tarnix::engine();
        // The registry is held exclusively while the cloud is found and changed; find is not
        // checked for null, so the id must be open.
        std::unique_lock<tarnix::platform::RwLock> lock(e.registryLock);
        e.find(id)->changeSettings([&](tarnix::CloudSettings& s) { s.properties.opacity = opacity; });
    }
    int depthOf(int id, uint64_t node)
    {
        // Every level halves the box: depth from the volume.
        return withContainer(id, [&](tarnix::QRN& q) {
            const double* b = q.nodes[node]->bounds;
            const double volume = (b[3] - b[0]) * (b[4] - b[1]) * (b[5] - b[2]);
            // The result is the base-2 log of the root volume (64 * 32 * 16 = 32768) over the
            // node's volume, rounded. The root gives 0, and a node of 4096 cubic units gives
            // log2(8) = 3. Each halving of the volume adds 1, and the tests only compare these
            // results with one another.
            return static_cast<int>(std::lround(std::log2(64.0 * 32 * 16 / volume)));
        });
    }
    TestCloud cloud;
    Expected expected;
    // The middle of the box: 10 + 64/2 = 42, 20 + 32/2 = 36, 30 + 16/2 = 38.
    const glm::dvec3 centre{42, 36, 38};
};

} // namespace

TEST_F(Residency, ApproachingTheCloudLoadsFinerNodesAndDropsTheRest)
{
    const int id = openTree();
    lookAt(0, centre + glm::dvec3(0, -90, 0), centre);
    const auto far = loadedNodes(id);
    ASSERT_FALSE(far.empty());
    // The root, node 0, is among the nodes kept from afar.
    EXPECT_TRUE(far.count(0));
    int farDepth = 0;
    for (auto n : far) farDepth = std::max(farDepth, depthOf(id, n));

    // Close to the upper x end, looking along +x: finer nodes there, and
    // the nodes left behind are dropped.
    const glm::dvec3 eye(60, 36, 38);
    lookAt(0, eye, eye + glm::dvec3(1, 0, 0), false, 40);
    const auto near = loadedNodes(id);
    int nearDepth = 0;
    for (auto n : near) nearDepth = std::max(nearDepth, depthOf(id, n));
    EXPECT_GT(nearDepth, farDepth);
    withContainer(id, [&](tarnix::QRN& q) {
        // No kept node lies wholly on the far side of the eye's x plane, with its radius as
        // margin.
        for (auto n : near) EXPECT_GE(q.nodes[n]->bounds[3] + q.nodes[n]->radius, eye.x) << n;
        size_t behind = 0;
        // Some nodes of the tree do lie behind the eye, so the check above is not empty.
        for (auto* n : q.nodes) behind += n->bounds[3] + n->radius < eye.x ? 1 : 0;
        EXPECT_GT(behind, 0u);
    });
    size_t dropped = 0;
    // This counts the nodes that were kept from afar but are gone from the near view.
    for (auto n : far) dropped += near.count(n) ? 0 : 1;
    EXPECT_GT(dropped, 0u);
}

TEST_F(Residency, FrustumRejectsEverythingOutOfView)
{
    const int id = openTree();
    lookAt(0, centre + glm::dvec3(0, -200, 0), centre + glm::dvec3(0, -400, 0));  // looking away
    EXPECT_TRUE(loadedNodes(id).empty());
    // When nothing enters the view, no cache notification is sent either.
    EXPECT_TRUE(CacheLog::take().empty());
}

TEST_F(Residency, LoadAllKeepsEveryNodeInTheFrustum)
{
    const int id = openTree();
    lookAt(0, centre + glm::dvec3(0, -5000, 0), centre, true);
    EXPECT_EQ(loadedNodes(id).size(), cloud.nodes.size());
    // Loaded again on every loadAll pass, loaded or not.
    CacheLog::take();
    lookAt(0, centre + glm::dvec3(0, -5000, 0), centre, true);
    size_t reloaded = 0;
    // Only cached events are counted: each node is reported once more, although it was already
    // resident.
    for (const auto& e : CacheLog::take()) reloaded += e.cached ? 1 : 0;
    EXPECT_EQ(reloaded, cloud.nodes.size());
}

TEST_F(Residency, CallbackSeesEveryNodeEnterAndLeave)
{
    const int id = openTree();
    lookAt(0, centre + glm::dvec3(0, -100, 0), centre);
    auto events = CacheLog::take();
    const auto loaded = loadedNodes(id);
    // Exactly one event per kept node, and no duplicates.
    ASSERT_EQ(events.size(), loaded.size());
    for (const auto& e : events) {
        EXPECT_TRUE(e.cached);
        EXPECT_EQ(e.count, 50u);
        // The event's min corner is the node's box corner as the cloud was built.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(e.min[k], cloud.nodes[e.node].box[k]);
    }
    // Closing releases every kept node, and each release carries the same point count.
    closePointCloud(id);
    events = CacheLog::take();
    std::set<uint64_t> left;
    for (const auto& e : events) {
        EXPECT_FALSE(e.cached);
        EXPECT_EQ(e.count, 50u);
        left.insert(e.node);
    }
    EXPECT_EQ(left, loaded);
}

TEST_F(Residency, StrideThreePacksEveryThirdPointAndReloadsOnce)
{
    // Depth 1 with 10 points per node; all three nodes are in view.
    const int id = openTree(30, 1, 10);
    lookAt(0, centre + glm::dvec3(0, -100, 0), centre, false);
    ASSERT_EQ(loadedNodes(id).size(), 3u);
    CacheLog::take();
    setStride(id, 3);
    lookAt(0, centre + glm::dvec3(0, -100, 0), centre, false);
    auto events = CacheLog::take();
    int dropped = 0, cached = 0;
    for (const auto& e : events) {
        (e.cached ? cached : dropped)++;
        if (e.cached) {
            EXPECT_EQ(e.count, 3u);  // 10 / 3
        }
    }
    // A stride change drops each of the three nodes once and loads it again.
    EXPECT_EQ(dropped, 3);
    EXPECT_EQ(cached, 3);
    // The packed points are the 3rd, 6th and 9th stored ones.
    withContainer(id, [&](tarnix::QRN& q) {
        auto* node = q.nodes[0];
        auto* state = node->existingCacheState();
        std::lock_guard<std::mutex> lock(state->stateMutex);
        // Three packed points of 12 bytes each.
        ASSERT_EQ(state->buffer.size(), 36u);
        for (int k = 0; k < 3; ++k) {
            // For k = 0, 1, 2 the index 3k + 2 gives 2, 5 and 8, so one stored point in three is
            // kept.
            const auto& want = expected.nodes[0][static_cast<size_t>(3 * k + 2)];
            // Byte 6 of a 12-byte record is the red value and byte 10 is the class, the same
            // offsets the decode test reads.
            EXPECT_EQ(state->buffer[12 * k + 6], want.r);
            EXPECT_EQ(state->buffer[12 * k + 10], want.c);
        }
    });
    // The same stride again changes nothing.
    lookAt(0, centre + glm::dvec3(0, -100, 0), centre, false);
    // The stride has not changed, so there is no drop and no reload.
    EXPECT_TRUE(CacheLog::take().empty());
}

TEST_F(Residency, WindowsKeepTheirOwnBits)
{
    const int id = openTree();
    lookAt(0, centre + glm::dvec3(0, -100, 0), centre);
    lookAt(1, centre + glm::dvec3(0, -100, 0), centre);
    const auto both = loadedNodes(id);
    CacheLog::take();
    // Window 1 looks away: its bits go, window 0 keeps the data.
    lookAt(1, centre + glm::dvec3(0, -200, 0), centre + glm::dvec3(0, -400, 0));
    EXPECT_EQ(loadedNodes(id), both);
    EXPECT_TRUE(CacheLog::take().empty());
    withContainer(id, [&](tarnix::QRN& q) {
        // Value 2 is window 1's bit; no node keeps it once that window looks away.
        for (auto* n : q.nodes) EXPECT_EQ(n->windowMask.load() & 2u, 0u);
        // The root is held by window 0's bit alone.
        EXPECT_EQ(q.root->windowMask.load(), 1u);
    });
    // Window 0 forgotten: the next pass of window 1 drops everything.
    unregisterWindow(0);
    // No window holds any node now, so this pass frees them all.
    lookAt(1, centre + glm::dvec3(0, -200, 0), centre + glm::dvec3(0, -400, 0));
    EXPECT_TRUE(loadedNodes(id).empty());
}

TEST_F(Residency, PackedRecordsDecodeBackToTheNodesPoints)
{
    for (int version : {17, 18, 20, 21, 30, 31, 200}) {
        const int id = openTree(version, 1, 40);
        // With loadAll every node is loaded, so every node's buffer can be checked.
        lookAt(0, centre + glm::dvec3(0, -100, 0), centre, true);
        withContainer(id, [&](tarnix::QRN& q) {
            for (auto* node : q.nodes) {
                const auto& want = expected.nodes[node->index];
                auto* state = node->existingCacheState();
                ASSERT_TRUE(state && state->loaded) << version;
                std::lock_guard<std::mutex> lock(state->stateMutex);
                const size_t n = want.size();
                // Each point has a 12-byte record; splat nodes add 48 bytes per point after the
                // records, 60 in all.
                ASSERT_EQ(state->buffer.size(), n * (node->isSplat ? 60 : 12)) << version;
                // The splat section starts right after the point records, and this holds for plain
                // nodes too.
                EXPECT_EQ(state->splatOffset, static_cast<int>(12 * n));
                const float step = node->quantStep;
                for (size_t i = 0; i < n; ++i) {
                    const uint8_t* r = state->buffer.data() + 12 * i;
                    uint32_t w[3];
                    std::memcpy(w, r, 12);
                    // In the record, the first word holds X in its low 16 bits and Y in its high
                    // 16, and the second word holds Z in its low 16. Each code is scaled by
                    // quantStep: with a step of 0.25, code 100 gives 25.0.
                    const double got[3] = {(w[0] & 0xFFFF) * double(step), (w[0] >> 16) * double(step),
                                           (w[1] & 0xFFFF) * double(step)};
                    const double pos[3] = {want[i].x, want[i].y, want[i].z};
                    for (int k = 0; k < 3; ++k) {
                        // Positions outside [0, maxExtent] are clamped before they are quantised,
                        // so the clamped value is compared, within half a step.
                        const double clamped = std::clamp(pos[k], 0.0, node->maxExtent);
                        EXPECT_NEAR(got[k], clamped, step * 0.5 + 1e-6) << version;
                    }
                    if (!node->isSplat) {
                        EXPECT_EQ(r[6], want[i].r);
                        EXPECT_EQ(r[7], want[i].g);
                        EXPECT_EQ(r[8], want[i].b);
                        EXPECT_EQ(r[9], want[i].i);
                        EXPECT_EQ(r[10], want[i].c);
                    } else {
                        // Splat record i starts at splatOffset + 48 * i.
                        const uint8_t* g = state->buffer.data() + state->splatOffset + 48 * i;
                        EXPECT_EQ(std::memcmp(g, r, 4), 0);  // same X, Y
                        const float red = want[i].splat[0];
                        // Red is mapped by 38.25 * v + 127.5, rounded and clamped to 0..255: v = 1
                        // gives 165.75, which rounds to 166.
                        EXPECT_NEAR(g[20], std::clamp(std::round(red * 38.25f + 127.5f), 0.0f, 255.0f), 0.5f);
                        EXPECT_EQ(r[6], g[20]);  // point record carries the splat colour
                        EXPECT_EQ(r[9], g[23]);  // and alpha
                    }
                }
            }
        });
        // The engine is reset between versions so that each version opens a fresh cloud.
        reset();
    }
}

TEST_F(Residency, AFailedReadLeavesTheNodeUnloadedAndTheRestLoad)
{
    cloud = makeCloud(30, 1, 20);
    cloud.damageBlock = [](size_t node, std::vector<uint8_t>& b) {
        // Node 2's whole block is overwritten, so its read fails and nodes 0 and 1 still load.
        if (node == 2) b.assign(b.size(), 0xAB);
    };
    const int id = openCloud(cloud);
    lookAt(0, centre + glm::dvec3(0, -100, 0), centre, true);
    EXPECT_EQ(loadedNodes(id), (std::set<uint64_t>{0, 1}));
    // A later pass tries again (and fails again, quietly).
    lookAt(0, centre + glm::dvec3(0, -70, 0), centre);
    EXPECT_EQ(loadedNodes(id), (std::set<uint64_t>{0, 1}));
}

namespace {

// A local file whose reads of each node are counted, and whose failures may
// be declared passing (as a remote source's are).
class CountingFile : public tarnix::FileMemoryMap {
public:
    explicit CountingFile(bool failuresLast) : lasting_(failuresLast) {}
    bool read(void* dst, uint64_t nodeKey, int64_t offset, int length) override
    {
        // Only reads of node 2, the damaged node in the test below, are counted.
        if (nodeKey == 2) ++reads;
        return FileMemoryMap::read(dst, nodeKey, offset, length);
    }
    // The test expects true to keep a failed node from being read again while the cloud is open,
    // and false to allow one retry after a pause.
    bool failuresLast() const override { return lasting_; }
    std::atomic<int> reads{0};

private:
    bool lasting_;
};

// Registers the file at `path` under a byte source of the test's own.
int openCounted(const std::filesystem::path& path, std::shared_ptr<CountingFile> file)
{
    // The file is opened at its size on disk before the cloud is built over it.
    file->open(path.wstring(), false, std::filesystem::file_size(path));
    auto& e = tarnix::engine();
    std::unique_lock<tarnix::platform::RwLock> lock(e.registryLock);
    int id = 0;
    while (e.find(id)) ++id;
    auto cloud = std::make_unique<tarnix::PointCloud>(file, path.wstring(), id, false);
    // A cloud whose container is not valid is never registered; the unique_ptr frees it, and the
    // caller gets -1.
    if (!cloud->container->valid) return -1;
    e.cloudRegistry.push_back(std::move(cloud));
    ++e.nextCloudId;
    return id;
}

} // namespace

TEST_F(Residency, ADamagedNodeOfALocalFileIsDecodedOnceWhileTheCloudIsOpen)
{
    cloud = makeCloud(30, 1, 20);
    cloud.damageBlock = [](size_t node, std::vector<uint8_t>& b) {
        // Only the second half of node 2's block is damaged, so the read succeeds but decoding
        // fails.
        if (node == 2) std::fill(b.begin() + b.size() / 2, b.end(), 0xAB);
    };
    const auto path = dir.file("damaged.qrn");
    writeFile(path, encodeQrn(cloud));
    for (const bool lasting : {true, false}) {
        SCOPED_TRACE(lasting ? "local file" : "source whose failures pass");
        auto file = std::make_shared<CountingFile>(lasting);
        const int id = openCounted(path, file);
        ASSERT_GE(id, 0);
        for (int pass = 0; pass < 10; ++pass)
            lookAt(0, centre + glm::dvec3(0, -100 + pass, 0), centre, pass % 2 == 0);
        EXPECT_EQ(loadedNodes(id), (std::set<uint64_t>{0, 1}));
        // However many passes run, the damaged node was read only once.
        EXPECT_EQ(file->reads.load(), 1);
        // A source whose failures pass is tried again after a pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        lookAt(0, centre + glm::dvec3(0, -100, 0), centre);
        EXPECT_EQ(file->reads.load(), lasting ? 1 : 2);
        closePointCloud(id);
    }
    // Reopened, a local file is tried again.
    const int id = loadPointCloudFile(path.wstring().c_str());
    lookAt(0, centre + glm::dvec3(0, -100, 0), centre);
    EXPECT_EQ(loadedNodes(id), (std::set<uint64_t>{0, 1}));
}

TEST_F(Residency, ACameraMovingEveryFrameKeepsTheQueuesShort)
{
    const int id = openTree(30, 6, 20);
    ASSERT_GE(id, 0);
    auto& e = tarnix::engine();
    int maxCamera = 0, maxNodes = 0;
    for (int frame = 0; frame < 3000; ++frame) {
        const double t = frame * 0.01;
        // The eye circles the centre at radius 80, 10 units above it, 0.01 radians per frame, so
        // the 3000 frames make nearly five turns.
        const glm::dvec3 eye = centre + glm::dvec3(80 * std::cos(t), 80 * std::sin(t), 10);
        const glm::dmat4 view = glm::lookAt(eye, centre, glm::dvec3(0, 0, 1));
        const glm::dmat4 proj = glm::perspective(glm::radians(60.0), 1.0, 0.01, 1000.0);
        setCamera(0, glm::value_ptr(view), glm::value_ptr(proj), glm::value_ptr(eye), 1.0, 800, false, false);
        // Queue depths are sampled right after each camera update, while jobs are still queued.
        maxCamera = std::max(maxCamera, e.cameraPool.pending());
        maxNodes = std::max(maxNodes, e.writablePool.pending());
    }
    EXPECT_LE(maxCamera, 2);  // the running pass and one queued
    // Node jobs stay within one per node plus one per worker thread.
    EXPECT_LE(maxNodes, static_cast<int>(cloud.nodes.size()) + e.writablePool.threadCount());
    // Both pools are drained so that no job outlives the test's engine.
    e.cameraPool.waitIdle();
    e.writablePool.waitIdle();
}

TEST_F(Residency, ClosingWhileJobsRunIsSafe)
{
    for (int round = 0; round < 20; ++round) {
        const int id = openTree(31, 5, 200);
        ASSERT_GE(id, 0);
        const glm::dvec3 eye = centre + glm::dvec3(0, -60, 0);
        const glm::dmat4 view = glm::lookAt(eye, centre, glm::dvec3(0, 0, 1));
        const glm::dmat4 proj = glm::perspective(glm::radians(60.0), 1.0, 0.01, 1000.0);
        // The camera pass is queued and the cloud closed at once; the flag passed before the last
        // alternates each round.
        setCamera(0, glm::value_ptr(view), glm::value_ptr(proj), glm::value_ptr(eye), 1.0, 800, round % 2 == 0, true);
        closePointCloud(id);
        // The queued pass finishes before the next round opens a new cloud.
        tarnix::engine().cameraPool.waitIdle();
    }
    // Events from the closed clouds are drained.
    CacheLog::take();
}
