// The GPU page pools and the staging ring: allocation steps, pages, node
// uploads, page returns and staging overflow.
#include "RenderFixtures.h"

#include "api/Engine.h"
#include "format/NodeCacheState.h"
#include "format/QRN.h"
#include "format/QRNNode.h"
#include "render/FrameRenderer.h"
#include "render/NodeUpload.h"
#include "render/StagingRing.h"
#include "render/VRAMPool.h"

#include <GL/glew.h>

#include <cstdlib>
#include <shared_mutex>

using namespace qrntest;
using tarnix::VRAMPool;

namespace {

// Bytes in one MiB, taken from the pool so step sizes are compared in the pool's own unit.
constexpr size_t kMiB = VRAMPool::kMiB;

// Restores the pool cap variable when the test ends.
struct CapVariable {
    // Saves the current value; an unset variable is saved as the empty string.
    CapVariable() : saved(std::getenv(VRAMPool::kCapVariable) ? std::getenv(VRAMPool::kCapVariable) : "") {}
    // Puts the saved value back. An empty saved value unsets the variable, so a variable that was
    // set to empty text comes back unset.
    ~CapVariable() { set(saved.empty() ? nullptr : saved.c_str()); }
    void set(const char* value)
    {
        // setenv with overwrite 1 replaces any value left by an earlier case.
        if (value) setenv(VRAMPool::kCapVariable, value, 1);
        else unsetenv(VRAMPool::kCapVariable);
    }
    std::string saved;
};

// One cap setting (null means unset) and the step sizes, in MiB, that allocationSteps() must
// return for it.
struct StepCase {
    const char* cap;
    std::vector<size_t> mib;
};

// The cases show the rule. Steps of 1536, 1024 and 512 MiB apply when no cap is set, or when it is
// 0 or not a number. A cap of 2000 changes nothing and 1024 drops 1536. A cap between steps
// replaces the larger ones, so 700 gives 700 then 512, and 48, below every step, is the only step.
TEST(PoolSteps, DefaultStepsAndTheirCap)
{
    const StepCase cases[] = {
        {nullptr, {1536, 1024, 512}}, {"2000", {1536, 1024, 512}}, {"1024", {1024, 512}}, {"700", {700, 512}},
        {"48", {48}},                 {"0", {1536, 1024, 512}},    {"lots", {1536, 1024, 512}},
    };
    CapVariable variable;
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.cap ? c.cap : "unset");
        variable.set(c.cap);
        std::vector<size_t> mib;
        for (size_t bytes : VRAMPool::allocationSteps()) mib.push_back(bytes / kMiB);
        EXPECT_EQ(mib, c.mib);
    }
}

// The fixture for the pool tests; each test also saves and restores the cap variable through
// `variable`.
class Pool : public RenderTest {
protected:
    // A ready node of `count` records whose every word tells its record and
    // word number apart.
    void makeNode(tarnix::QRNNode& node, uint32_t count, bool splat = false)
    {
        node.pointCount = count;
        node.isSplat = splat;
        node.quantStep = 0.5f;
        // The first corner 11, 22, 33 less the origin 10, 20, 30 gives 1, 2, 3, the values the
        // upload test expects in minX, minY and minZ.
        const double bounds[6] = {11, 22, 33, 20, 30, 40};
        std::copy(bounds, bounds + 6, node.bounds);
        node.origin[0] = 10;
        node.origin[1] = 20;
        node.origin[2] = 30;
        tarnix::NodeCacheState& state = node.cacheState();
        // A point record is 12 bytes (3 words). A splat node's buffer holds 60 bytes per record:
        // the 12-byte point part first, then the 48-byte (12-word) splat part starting at
        // splatOffset.
        const size_t pointBytes = 12 * size_t{count};
        state.buffer.assign(splat ? 60 * size_t{count} : pointBytes, 0);
        state.splatOffset = static_cast<int>(pointBytes);
        // For a splat node only the splat part is numbered; the point part stays zero.
        auto* words = reinterpret_cast<uint32_t*>(state.buffer.data() + (splat ? pointBytes : 0));
        const size_t perRecord = splat ? 12 : 3;
        // Word i gets i*7+1, so word k of record r reads (r*perRecord + k)*7+1. For points, record
        // 1024 word 0 is 3072*7+1 = 21505.
        for (size_t i = 0; i < count * perRecord; ++i) words[i] = static_cast<uint32_t>(i * 7 + 1);
        // The node is marked loaded only after its buffer is filled.
        state.loaded = true;
    }
    // The words of one page of a pool.
    std::vector<uint32_t> readPage(const VRAMPool& pool, uint32_t page, uint32_t records)
    {
        // Waits for every queued GL command, the staging copies included, before the read-back.
        glFinish();
        // One page read as words: for example, 1024 point records × 12 bytes / 4 = 3072 words.
        std::vector<uint32_t> words(records * pool.bytesPerPoint() / 4);
        // Pages lie back to back in one buffer, so page p starts at p × pageBytes().
        glGetNamedBufferSubData(pool.buffer(), static_cast<GLintptr>(page * pool.pageBytes()),
                                static_cast<GLsizeiptr>(words.size() * 4), words.data());
        return words;
    }
    CapVariable variable;
};

TEST_F(Pool, AllocatesOnceAndHandsOutPageZeroFirst)
{
    VRAMPool pool;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(pool.allocate(12));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[VRAMPool] Allocated 48 MB successfully.\n");
    // The page count follows from the 48 MiB buffer: 48 × 1048576 / (1024 × 12) = 4096 pages, all
    // free at first.
    EXPECT_EQ(pool.pageCount(), int(48 * kMiB / (1024 * 12)));
    EXPECT_EQ(pool.freePageCount(), size_t(pool.pageCount()));
    const GLuint buffer = pool.buffer();
    testing::internal::CaptureStdout();
    // Once allocated, a further call with a different record size still returns true and keeps the
    // buffer and the 12-byte records.
    EXPECT_TRUE(pool.allocate(48));  // a second call changes nothing and says nothing
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(pool.buffer(), buffer);
    EXPECT_EQ(pool.bytesPerPoint(), 12);
    EXPECT_EQ(pool.acquirePage(), 0);
    EXPECT_EQ(pool.acquirePage(), 1);
    // A page given back during a frame is not handed out again before the
    // frame ends: the frame may still draw it.
    pool.releasePage(0);
    // Page 0 is retired, not free, so the next page comes from the unused ones.
    EXPECT_EQ(pool.acquirePage(), 2);
    EXPECT_EQ(pool.retiredPageCount(), 1u);
    // endFrame() moves retired pages back to the free set, after which page 0 is handed out again.
    pool.endFrame();
    EXPECT_EQ(pool.retiredPageCount(), 0u);
    EXPECT_EQ(pool.acquirePage(), 0);
    // An index equal to pageCount() is one past the last page; releasing it must not change any
    // count.
    pool.releasePage(pool.pageCount());  // not a page of this pool
    pool.endFrame();
    // Pages 0, 1 and 2 are held here, so 4096 − 3 = 4093 free shows the out-of-range release added
    // nothing after endFrame().
    EXPECT_EQ(pool.freePageCount(), size_t(pool.pageCount() - 3));
}

// A 48-byte record gives pages of 1024 × 48 = 49152 bytes, so the same 48 MiB holds 1024 pages.
TEST_F(Pool, AGaussianPoolHasPagesOf48KiB)
{
    VRAMPool pool;
    ASSERT_TRUE(pool.allocate(48));
    EXPECT_EQ(pool.pageBytes(), 48u * 1024);
    EXPECT_EQ(pool.pageCount(), 1024);
}

// The record count of one node and the expected valid records on each page it gets.
struct UploadCase {
    uint32_t points;
    std::vector<uint32_t> valid;  // per page
};

// Records fill pages of 1024 in order and the last page takes the rest; for example, 2049 records
// give 1024, 1024 and 1.
TEST_F(Pool, ANodeTakesOnePagePer1024RecordsWithItsPlacement)
{
    const UploadCase cases[] = {{1, {1}}, {1024, {1024}}, {2048, {1024, 1024}}, {2049, {1024, 1024, 1}}};
    VRAMPool points, gaussians;
    ASSERT_TRUE(points.allocate(12));
    tarnix::StagingRing ring;
    ASSERT_TRUE(ring.create());
    for (const UploadCase& c : cases) {
        SCOPED_TRACE(c.points);
        tarnix::QRNNode node;
        makeNode(node, c.points);
        tarnix::NodeCacheState& state = node.cacheState();
        // uploadNode is called with the node's state mutex held, as the engine-side test below
        // also does when it reads pages.
        std::lock_guard<std::mutex> lock(state.stateMutex);
        // The return value is the number of pages uploaded, one per entry in state.pages.
        EXPECT_EQ(tarnix::uploadNode(node, state, points, gaussians, ring), int(c.valid.size()));
        ASSERT_EQ(state.pages.size(), c.valid.size());
        for (size_t i = 0; i < c.valid.size(); ++i) {
            const tarnix::PageRecord& page = state.pages[i];
            EXPECT_EQ(page.validPoints, c.valid[i]);
            // Every page carries the node's quantisation step and its first corner relative to the
            // origin.
            EXPECT_FLOAT_EQ(page.nodeScale, 0.5f);
            EXPECT_FLOAT_EQ(page.minX, 1);
            EXPECT_FLOAT_EQ(page.minY, 2);
            EXPECT_FLOAT_EQ(page.minZ, 3);
            const auto words = readPage(points, page.physicalPage, page.validPoints);
            // Page i starts at record i × 1024, which is word i × 3072, so the expected word is (i
            // × 3072 + w) × 7 + 1; records run on across pages without gaps.
            for (size_t w = 0; w < words.size(); ++w) ASSERT_EQ(words[w], (i * 1024 * 3 + w) * 7 + 1) << w;
        }
        // A node that holds pages is not uploaded again.
        EXPECT_EQ(tarnix::uploadNode(node, state, points, gaussians, ring), 0);
        // Frees the staging ring for the next case. The released pages are only retired, since the
        // point pool's endFrame() is not called, so each case takes fresh pages.
        ring.endFrame();
        for (const auto& page : state.pages) points.releasePage(int(page.physicalPage));
    }
}

// 1500 splat records: the Gaussian pool gets 1024 and then 476, while the point pool stays
// untouched with every page still free.
TEST_F(Pool, ASplatNodeSendsItsGaussianRecordsToTheGaussianPool)
{
    VRAMPool points, gaussians;
    ASSERT_TRUE(points.allocate(12));
    ASSERT_TRUE(gaussians.allocate(48));
    tarnix::StagingRing ring;
    ASSERT_TRUE(ring.create());
    tarnix::QRNNode node;
    makeNode(node, 1500, true);
    tarnix::NodeCacheState& state = node.cacheState();
    std::lock_guard<std::mutex> lock(state.stateMutex);
    EXPECT_EQ(tarnix::uploadNode(node, state, points, gaussians, ring), 2);
    EXPECT_EQ(points.freePageCount(), size_t(points.pageCount()));
    const auto words = readPage(gaussians, state.pages[1].physicalPage, state.pages[1].validPoints);
    EXPECT_EQ(state.pages[1].validPoints, 476u);
    // Page 1 starts at record 1024, whose first splat word is word 1024 × 12, so it must read
    // 12288 × 7 + 1.
    EXPECT_EQ(words[0], uint32_t(1024 * 12 * 7 + 1));
}

// The pool is filled down to 3 free pages, so a 5-page node gets only 3. Once pages are free
// again, a second upload returns 0 and the node keeps its 3 pages.
TEST_F(Pool, ANodeCutShortByAFullPoolIsNotToppedUp)
{
    VRAMPool points, gaussians;
    ASSERT_TRUE(points.allocate(12));
    tarnix::StagingRing ring;
    ASSERT_TRUE(ring.create());
    std::vector<int> taken;
    while (points.freePageCount() > 3) taken.push_back(points.acquirePage());
    tarnix::QRNNode node;
    makeNode(node, 5 * 1024);
    tarnix::NodeCacheState& state = node.cacheState();
    std::lock_guard<std::mutex> lock(state.stateMutex);
    EXPECT_EQ(tarnix::uploadNode(node, state, points, gaussians, ring), 3);
    EXPECT_EQ(state.pages.size(), 3u);
    for (int page : taken) points.releasePage(page);
    points.endFrame();
    EXPECT_EQ(tarnix::uploadNode(node, state, points, gaussians, ring), 0);
    EXPECT_EQ(state.pages.size(), 3u);
}

// 2100 × 1024 records × 12 bytes = 25804800 bytes, above one 24 MiB buffer of 25165824 bytes, so
// the upload waits once on the ring and carries on.
TEST_F(Pool, UploadsBeyondOneStagingBufferWaitOnceAndStartAgain)
{
    VRAMPool points, gaussians;
    ASSERT_TRUE(points.allocate(12));
    tarnix::StagingRing ring;
    ASSERT_TRUE(ring.create());
    tarnix::QRNNode node;
    const uint32_t records = 2100 * 1024;  // 25.8 MB: more than one 24 MiB buffer
    makeNode(node, records);
    tarnix::NodeCacheState& state = node.cacheState();
    std::lock_guard<std::mutex> lock(state.stateMutex);
    EXPECT_EQ(tarnix::uploadNode(node, state, points, gaussians, ring), 2100);
    EXPECT_EQ(ring.overflowWaits(), 1u);
    const auto last = readPage(points, state.pages.back().physicalPage, 1024);
    // Word 5 of the last page (record 2099 × 1024) and of the first page show that data from both
    // sides of the wait arrived in place.
    EXPECT_EQ(last[5], uint32_t((2099ull * 1024 * 3 + 5) * 7 + 1));
    const auto first = readPage(points, state.pages.front().physicalPage, 1024);
    EXPECT_EQ(first[5], uint32_t(5 * 7 + 1));
}

// Opens a cloud whose one node has 2049 points and checks the engine's own pools. The node is
// drawn from three pages in one draw call and uploaded once, and its pages are returned a frame
// after the cloud is closed.
TEST_F(Pool, ANodeOf2049PointsIsDrawnFromThreePagesAndGivesThemBackWhenClosed)
{
    TestCloud cloud = squareCloud(64);
    cloud.nodes[0].points.resize(2049);
    const int cloudId = open(cloud);
    renderView(view);
    auto& renderer = tarnix::frameRenderer();
    EXPECT_EQ(renderer.lastFrame().pagesDrawn, 3u);
    EXPECT_EQ(renderer.lastFrame().pointDraws, 1);
    const size_t freeWhileDrawn = tarnix::pointPool().freePageCount();
    {
        auto& e = tarnix::engine();
        // The registry read lock is taken first, then the node's state mutex, before state.pages
        // is read.
        std::shared_lock<tarnix::platform::RwLock> lock(e.registryLock);
        tarnix::NodeCacheState& state = e.find(cloudId)->container->root->cacheState();
        std::lock_guard<std::mutex> guard(state.stateMutex);
        ASSERT_EQ(state.pages.size(), 3u);
        EXPECT_EQ(state.pages[2].validPoints, 1u);
    }
    renderView(view);
    EXPECT_EQ(renderer.lastFrame().uploads, 0);  // uploaded once
    closePointCloud(cloudId);
    // Closing retires the 3 pages rather than freeing them, since the frame may still draw them.
    EXPECT_EQ(tarnix::pointPool().retiredPageCount(), 3u);
    renderView(view);
    // The next frame's end returns them, so the free count rises by exactly 3.
    EXPECT_EQ(tarnix::pointPool().freePageCount(), freeWhileDrawn + 3);
}

} // namespace
