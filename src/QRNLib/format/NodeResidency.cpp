// Keeping nodes' packed records in memory while a view needs them: caching,
// loading jobs, packing, eviction and refresh after edits.
#include "format/QRNNode.h"

#include "api/CacheCallback.h"
#include "api/Engine.h"
#include "format/NodeCacheState.h"
#include "format/QRN.h"
#include "format/PointCloudFile.h"
#include "format/PointDecoder.h"
#include "platform/Log.h"

#include <mutex>
#include <shared_mutex>

namespace tarnix {

namespace {

std::atomic<PageReleaser> pageReleaser{nullptr};

ThreadPool& poolOf(QRNNode& node)
{
    return engine().poolFor(*node.file);
}

// Writes the selection bits into the selection flags of the packed records:
// record k holds stored point (k + 1) x divisor - 1. The node lock is held.
void applySelectionFlags(const NodeSelection& selection, uint8_t* buffer, size_t records, size_t splatOffset,
                         bool splat, uint32_t divisor)
{
    for (size_t k = 0; k < records; ++k) {
        const uint64_t i = (k + 1) * uint64_t{divisor} - 1;
        const uint8_t flag = i < UINT32_MAX && selection.test(static_cast<uint32_t>(i)) ? 1 : 0;
        buffer[kPointRecordBytes * k + 11] = flag;
        if (splat) buffer[splatOffset + kGaussianRecordBytes * k + 47] = flag;
    }
}

} // namespace

void setPageReleaser(PageReleaser releaser)
{
    pageReleaser.store(releaser);
}

void releasePages(bool splat, std::vector<PageRecord>& pages)
{
    if (!pages.empty())
        if (PageReleaser release = pageReleaser.load()) release(splat, pages.data(), pages.size());
    pages.clear();
}

uint64_t nodeJobKey(const QRNNode& node, int window)
{
    return cantorPair(reinterpret_cast<uintptr_t>(&node), static_cast<uint64_t>(windowBit(window)));
}

QRNNode::~QRNNode()
{
    delete cacheState_.load();
}

NodeCacheState& QRNNode::cacheState()
{
    NodeCacheState* state = cacheState_.load(std::memory_order_acquire);
    if (state) return *state;
    auto* fresh = new NodeCacheState;
    if (cacheState_.compare_exchange_strong(state, fresh, std::memory_order_acq_rel)) return *fresh;
    delete fresh;  // another thread was first
    return *state;
}

void QRNNode::cache(int window, bool loadAll)
{
    windowMask.fetch_or(uint64_t{1} << windowBit(window));
    visited.store(true, std::memory_order_relaxed);
    if (pointCount == 0 || (!loadAll && packedCount() == 0)) return;
    NodeCacheState& state = cacheState();
    if (!loadAll && state.loaded.load()) return;
    if (!state.mayLoad() || !tree) return;
    // The ticket keeps the container, this node and the byte source alive
    // until the job has run or been dropped; a closing cloud issues none.
    CloudJobs::Ticket ticket = CloudJobs::issue(*tree);
    if (!ticket) return;
    // A queued job for the node is replaced. A node whose earlier job never
    // ran (dropped while its pool was closed) is queued again.
    QRNNode* node = this;
    poolOf(*this).submit([node, loadAll, ticket] { node->loadNode(loadAll); }, nodeJobKey(*this, 0), tree);
}

bool QRNNode::packNode(uint8_t* destination, size_t budget, size_t splatOffset, bool lockHeld)
{
    if (!destination || budget == 0 || pointCount == 0) return true;
    // One block buffer per thread, reused from node to node.
    thread_local std::vector<uint8_t> block;
    if (!readData(block, lockHeld)) return false;
    PointDecoder decoder(block.data(), block.size(), positionScale, bytesPerPoint, version, pointCount);
    const int stride = pointDivisor.load(std::memory_order_relaxed);
    const uint32_t divisor = static_cast<uint32_t>(stride > 0 ? stride : 1);
    const size_t capacity = budget / kPointRecordBytes;
    const float inverse = inverseQuantStep(quantStep);
    auto* points = reinterpret_cast<uint32_t*>(destination);
    auto* gaussians = reinterpret_cast<uint32_t*>(destination + splatOffset);
    size_t kept = 0;
    size_t countdown = divisor;
    // Keeps the divisor-th, 2 x divisor-th, ... decoded point.
    const auto keep = [&]() {
        if (--countdown != 0) return false;
        countdown = divisor;
        return kept < capacity;
    };
    if (isSplat) {
        decoder.decodeSplatsQuantised(pointCount, inverse, [&](uint32_t, uint32_t qx, uint32_t qy, uint32_t qz,
                                                                const float* a) {
            if (!keep()) return;
            uint32_t* point = points + 3 * kept;
            const uint8_t none[5] = {0, 0, 0, 0, 0};
            packPointRecord(point, qx, qy, qz, none, false);
            packGaussianRecord(gaussians + 12 * kept, point, qx, qy, qz, a, false);
            ++kept;
        });
    } else if (divisor == 1 && capacity >= pointCount && decoder.decodeRecords(pointCount, inverse, points)) {
        // Every point kept: records written straight from the streams.
        kept = pointCount;
    } else {
        decoder.decodePointsQuantised(pointCount, inverse, [&](uint32_t, uint32_t qx, uint32_t qy, uint32_t qz,
                                                               const uint8_t* a) {
            if (keep()) packPointRecord(points + 3 * kept++, qx, qy, qz, a, false);
        });
    }
    {
        std::shared_lock<platform::RwLock> guard(lock, std::defer_lock);
        if (!lockHeld) guard.lock();
        if (selection.hasStorage())
            applySelectionFlags(selection, destination, kept, splatOffset, isSplat, divisor);
    }
    return !decoder.failed();
}

void QRNNode::loadNode(bool force)
{
    std::unique_lock<platform::RwLock> nodeLock(lock);
    NodeCacheState& state = cacheState();
    if (!force && state.loaded.load()) return;
    if (windowMask.load() == 0) return;  // dropped before the job ran
    if (tree && tree->jobs.closing()) return;

    const uint32_t n = packedCount();
    const size_t pointBytes = kPointRecordBytes * n;
    std::vector<uint8_t> buffer(isSplat ? (kPointRecordBytes + kGaussianRecordBytes) * n : pointBytes);
    const bool ok = packNode(buffer.data(), pointBytes, pointBytes, true);

    std::lock_guard<std::mutex> guard(state.stateMutex);
    if (!ok) {
        // The node stays unloaded: for good when its source's failures last,
        // otherwise until a later pass after a growing pause.
        const bool lasting = !file || file->failuresLast();
        if (!state.reportedFailure)
            logError(lasting ? "Node %llu could not be loaded; it stays out of the view.\n"
                             : "Node %llu could not be loaded; it will be tried again.\n",
                     static_cast<unsigned long long>(index));
        state.reportedFailure = true;
        state.recordFailure(lasting);
        return;
    }
    // Every window dropped the node while it was packed: publish nothing.
    if (windowMask.load() == 0) return;
    if (state.loaded.load()) {
        releasePages(isSplat, state.pages);
        notifyCache(false, index, nullptr, static_cast<uint32_t>(state.buffer.size() / (isSplat ? 60 : 12)),
                    bounds);
    }
    state.buffer.swap(buffer);
    state.splatOffset = static_cast<int>(pointBytes);
    state.loaded = true;
    state.reportedFailure = false;
    state.failures = 0;
    state.retryAt = 0;
    notifyCache(true, index, state.buffer.data(), n, bounds);
}

void QRNNode::uncache(bool recursive)
{
    if (recursive && !visited.load(std::memory_order_relaxed) && windowMask.load() == 0) return;
    windowMask.store(0);
    if (NodeCacheState* state = existingCacheState()) {
        std::lock_guard<std::mutex> guard(state->stateMutex);
        if (state->loaded.load() && pointCount > 0) {
            releasePages(isSplat, state->pages);
            const uint32_t n = static_cast<uint32_t>(state->buffer.size() / (isSplat ? 60 : 12));
            state->reset();
            notifyCache(false, index, nullptr, n, bounds);
        }
    }
    if (!recursive) return;
    visited.store(false, std::memory_order_relaxed);
    for (QRNNode* child : childNodes()) child->uncache(true);
}

void QRNNode::removeWindow(int window)
{
    const uint64_t bit = uint64_t{1} << windowBit(window);
    // Window bits of a node include those of its descendants, so a node
    // without the bit has none below it.
    if (!(windowMask.fetch_and(~bit) & bit)) return;
    const uint64_t key = nodeJobKey(*this, window);
    Engine& e = engine();
    e.writablePool.removeJob(key);
    e.readOnlyPool.removeJob(key);
    for (QRNNode* child : childNodes()) child->removeWindow(window);
}

void QRNNode::refreshSelection()
{
    // A node never loaded has no records to mark; a load that starts later
    // packs the selection as it is by then.
    if (!existingCacheState()) return;
    std::shared_lock<platform::RwLock> nodeLock(lock);
    NodeCacheState* state = existingCacheState();
    std::lock_guard<std::mutex> guard(state->stateMutex);
    if (!state->loaded.load() || state->buffer.empty()) return;
    const size_t pointBytes = static_cast<size_t>(state->splatOffset);
    const uint32_t n = static_cast<uint32_t>(pointBytes / kPointRecordBytes);
    const int stride = pointDivisor.load(std::memory_order_relaxed);
    applySelectionFlags(selection, state->buffer.data(), n, pointBytes, isSplat,
                        static_cast<uint32_t>(stride > 0 ? stride : 1));
    releasePages(isSplat, state->pages);
    notifyCache(false, index, nullptr, n, bounds);
    notifyCache(true, index, state->buffer.data(), n, bounds);
}

void QRNNode::refresh()
{
    std::shared_lock<platform::RwLock> nodeLock(lock);
    NodeCacheState* state = existingCacheState();
    if (!state) return;
    std::lock_guard<std::mutex> guard(state->stateMutex);
    if (!state->loaded.load() || state->buffer.empty()) return;
    const size_t pointBytes = static_cast<size_t>(state->splatOffset);
    const uint32_t n = static_cast<uint32_t>(pointBytes / kPointRecordBytes);
    packNode(state->buffer.data(), pointBytes, pointBytes, true);
    releasePages(isSplat, state->pages);
    // The records changed in place: a host mirroring them hears that the old
    // ones are gone and the new ones are ready.
    notifyCache(false, index, nullptr, n, bounds);
    notifyCache(true, index, state->buffer.data(), n, bounds);
}

} // namespace tarnix
