#pragma once
// One node of the tree a build grows. While points pour in, a leaf keeps its
// points in a scratch slot and splits across its longest edge when the slot
// is full; compile then moves a thinned, spatially even subset of each
// node's descendants up into it, bottom-up, and encodes every node into the
// output file. Each node is owned by its parent, the root by the build.
//
// Insertion runs on many threads at once: a leaf's slot, count and split
// are guarded by its mutex, and `isLeaf` is published after the children
// exist, so inner nodes are walked without locks. Compile gives each node to
// exactly one thread.
//
// A build's file depends only on its points and their order, never on thread
// timing: points are inserted leaf by leaf in input order (see
// QRNBuilder::addPoints), and compile shuffles with per-node seeds.
#include "build/BuildContext.h"
#include "build/PointList.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tarnix {
class ThreadPool;
}

namespace tarnix::build {

// Points arriving at a full leaf whose longest edge is at most this (0.0001
// in single precision) are dropped.
constexpr double kMinLeafEdge = static_cast<double>(0.0001f);
// A full leaf this deep is not split further: the reader refuses deeper trees.
constexpr int kMaxBuildDepth = 500;

struct CompileContext {
    BuildContext& build;
    double outlierRadius = 0;
    double minSpacing = 0;
    std::atomic<int64_t>& progress;
    ThreadPool& pool;
};

class QRNTreeDataNode {
public:
    QRNTreeDataNode(const double box[6], int depth, bool isRoot, int attributeBytes);
    QRNTreeDataNode(const QRNTreeDataNode&) = delete;
    QRNTreeDataNode& operator=(const QRNTreeDataNode&) = delete;

    // Stores one point in the leaf of this subtree that contains it. False
    // when it lies outside the box (or is not a number), when it arrives at
    // a full leaf that may not split, or when the build failed.
    bool insert(BuildContext& build, double x, double y, double z, const uint8_t* attributes);

    // The leaf of this subtree that holds the point now; null when it lies
    // outside the box or is not a number. Walks without locks: a leaf found
    // here may split before the point is inserted, which insert() handles.
    QRNTreeDataNode* leafFor(double x, double y, double z) const;

    // Compiles the subtree (see the class comment). Stops early, leaving the
    // tree to be destroyed, when the build is cancelled or fails.
    void compile(CompileContext& context);

    // Nodes of the subtree.
    uint64_t countNodes() const;
    // Points of the subtree's encoded blocks.
    uint64_t countPoints() const;
    // Every node of the subtree, in pre-order.
    void collectPreOrder(std::vector<QRNTreeDataNode*>& out);
    // Appends one 17-byte record per node of the subtree, in pre-order.
    void writeHierarchy(int mode, std::vector<uint8_t>& out) const;

    bool contains(double x, double y, double z) const
    {
        return x >= box[0] && x <= box[3] && y >= box[1] && y <= box[4] && z >= box[2] && z <= box[5];
    }
    // 0 x, 1 y, 2 z: x unless y is strictly longer, z when strictly longer
    // than both.
    static int longestAxis(const double box[6]);

    double box[6];
    double longest;   // longest edge
    double cellSize;  // thinning grid cell
    int depth;
    bool isRoot;
    std::atomic<bool> isLeaf{true};
    std::unique_ptr<QRNTreeDataNode> children[2];

    // While a leaf is being filled: its scratch slot and the records used.
    int64_t scratchSlot = -1;
    uint8_t* slotData = nullptr;
    uint32_t count = 0;

    PointList points;  // while compiling
    double resolution = 0;
    uint32_t pointCount = 0;  // points in the encoded block
    uint32_t dataSize = 0;
    uint64_t dataOffset = 0;

    // Regrouping of inserted points: the pass that last saw this leaf and
    // the group it gave it (only the thread inserting into the subtree
    // above touches them).
    uint64_t groupCall = 0;
    uint32_t group = 0;

private:
    QRNTreeDataNode* childFor(double x, double y, double z) const
    {
        const double v = splitAxis_ == 0 ? x : splitAxis_ == 1 ? y : z;
        return v <= splitAt_ ? children[0].get() : children[1].get();
    }
    bool store(BuildContext& build, double x, double y, double z, const uint8_t* attributes);
    // Creates both children and moves the slot's points into them. The
    // caller holds the mutex.
    void split(BuildContext& build);
    // Moves the slot's records into `points` and gives the slot back.
    void loadSlot(BuildContext& build);
    void takeFromChildren(CompileContext& context);
    void encodeAndWrite(BuildContext& build);
    uint32_t shuffleSeed() const;

    std::mutex mutex_;
    int splitAxis_ = 0;
    double splitAt_ = 0;
};

} // namespace tarnix::build
