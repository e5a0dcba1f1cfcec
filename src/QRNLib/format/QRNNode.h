#pragma once
// One node of a QRN tree: its box, its record fields and the location of its
// point data. Nodes are owned by their container and built once when it
// opens; the structural fields are then read without locks by any thread.
#include "edit/NodeSelection.h"
#include "platform/RwLock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tarnix {

class PointCloudFile;
class QRN;
struct NodeCacheState;
struct PlaneSet;
struct Sphere;
class PolygonSelection;
struct SelectionContext;

class QRNNode {
public:
    QRNNode() = default;
    ~QRNNode();
    QRNNode(const QRNNode&) = delete;
    QRNNode& operator=(const QRNNode&) = delete;

    // Bytes of the node's data block by its version, or UINT64_MAX when the
    // version has no known block layout.
    uint64_t blockLength() const;
    // Reads the node's data block into `out`. False, with `out` empty, when
    // the block lies outside the file or the read fails. Takes the node lock
    // shared unless the caller already holds it (`lockHeld`).
    bool readData(std::vector<uint8_t>& out, bool lockHeld = false);
    // Writes the node's 17-byte record back into the file (versions 20, 21).
    void writeRecord();

    std::span<QRNNode* const> childNodes() const { return {children, childCount}; }
    bool isLeaf() const { return childCount == 0; }

    // Residency. A level-of-detail pass calls cache() on every node it keeps
    // for a window and uncache() on nodes no window keeps any more; loading
    // jobs run loadNode() on the node pools.

    // Marks the node as kept for `window` and queues its loading job when its
    // data is missing (or always, with loadAll).
    void cache(int window, bool loadAll);
    // The loading job: decodes and packs the node and publishes the records.
    // Without `force` a node whose data is already loaded is left alone.
    void loadNode(bool force);
    // Decodes the node and writes its kept points (every pointDivisor-th) as
    // point records into destination[0, budget) and, for a splat node, as
    // Gaussian records from byte `splatOffset`. False when the block cannot be
    // read or is damaged. The node lock is held by the caller when `lockHeld`.
    bool packNode(uint8_t* destination, size_t budget, size_t splatOffset, bool lockHeld);
    // Drops the node's records and GPU pages and clears its window bits; with
    // `recursive`, the whole subtree's.
    void uncache(bool recursive);
    // Clears the bit of `window` in the node and its subtree and withdraws
    // their queued loading jobs keyed for that window.
    void removeWindow(int window);
    // Packs a loaded node again after its points or selection changed.
    void refresh();
    // Copies the selection bits into the packed records' selection flags
    // after only the selection changed.
    void refreshSelection();

    // Selection (edit/SelectionWalk.cpp). The region walks decide whole
    // subtrees from bounding spheres and queue a per-point job for each node
    // that straddles the region; the caller waits for ctx.jobs.
    void selectPointsByCube(const PlaneSet& planes, SelectionContext& ctx);
    void selectPointsBySphere(const Sphere& sphere, SelectionContext& ctx);
    void selectPointsByPolygon(const PolygonSelection& polygon, SelectionContext& ctx);
    // Subtree operations: the node, then its children in order.
    void selectAll();
    void clearSelection();
    void invertSelection();

    // The cache state, created on first use.
    NodeCacheState& cacheState();
    NodeCacheState* existingCacheState() const { return cacheState_.load(std::memory_order_acquire); }
    // Records packed for the node: pointCount / pointDivisor.
    uint32_t packedCount() const
    {
        const int divisor = pointDivisor.load(std::memory_order_relaxed);
        return pointCount / static_cast<uint32_t>(divisor > 0 ? divisor : 1);
    }

    // Level-of-detail bookkeeping: bit w set while window w keeps the node.
    std::atomic<uint64_t> windowMask{0};
    bool parentEmpty = false;
    int lastPointStride = 0;
    platform::RwLock lock;  // shared to read the block, exclusive to rewrite it

    double origin[3] = {0, 0, 0};  // the root box minimum, shared by the tree
    bool isSplat = false;
    bool twoStream = false;
    bool recordsWritable = false;
    double maxExtent = 0;
    float quantStep = 0;
    double bounds[6] = {0, 0, 0, 0, 0, 0};
    uint8_t childFlags = 0;
    uint8_t bytesPerPoint = 17;
    // Written by edits under the node lock, read without it by passes and
    // loaders: atomic, so a reader sees the old count or the new one.
    std::atomic<uint32_t> pointCount{0};
    uint32_t dataSize = 0;
    double positionScale = 0;
    uint32_t storedCount = 0;
    uint64_t dataOffset = 0;
    uint8_t recordSize = 21;
    std::shared_ptr<PointCloudFile> file;
    QRN* tree = nullptr;  // the container that owns the node
    uint64_t index = 0;
    uint8_t version = 0;
    uint8_t childCount = 0;
    QRNNode* children[2] = {nullptr, nullptr};  // lower child first when present
    float radius = 0;
    std::atomic<int> pointDivisor{1};  // keep every n-th stored point when packing
    // Accepted by a pass since its subtree was last released: a node that is
    // not visited has no window bits and no data anywhere below it.
    std::atomic<bool> visited{false};
    NodeSelection selection;  // guarded by `lock`
    // The edited block of a cloud that cannot write its file, read in place
    // of the file's bytes; guarded by `lock`.
    std::unique_ptr<std::vector<uint8_t>> memoryBlock;

private:
    std::atomic<NodeCacheState*> cacheState_{nullptr};
};

// The job key of a node for a window.
uint64_t nodeJobKey(const QRNNode& node, int window);
// Window bit index of a window number.
inline int windowBit(int window) { return ((window % 64) + 64) % 64; }

} // namespace tarnix
