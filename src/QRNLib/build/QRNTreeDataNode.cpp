/*
 * Grows and describes the build tree. insert walks from this node down to the leaf holding a
 * point, then stores the point in the leaf's scratch slot or first splits the leaf at the midpoint
 * of its longest edge. loadSlot later turns a leaf's slot records into points for compile. The
 * counting, pre-order and hierarchy walks all visit child 0 before child 1, so the hierarchy
 * records follow the order of collectPreOrder.
 */
#include "build/QRNTreeDataNode.h"

#include "format/ByteIO.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarnix::build {

namespace {

// A box whose longest edge is a quarter of the root's must split, even when
// halving the root box rounded that edge a hair below the threshold.
constexpr double kThresholdMargin = 1.0 - 1e-9;

} // namespace

int QRNTreeDataNode::longestAxis(const double b[6])
{
    const double dx = b[3] - b[0], dy = b[4] - b[1], dz = b[5] - b[2];
    int axis = dy > dx ? 1 : 0;
    if (dz > (axis == 1 ? dy : dx)) axis = 2;
    return axis;
}

QRNTreeDataNode::QRNTreeDataNode(const double b[6], int nodeDepth, bool root, int attributeBytes)
    : depth(nodeDepth), isRoot(root), points(attributeBytes)
{
    std::copy(b, b + 6, box);
    const double dx = box[3] - box[0], dy = box[4] - box[1], dz = box[5] - box[2];
    longest = std::max({dx, dy, dz});
    // Edges are rounded through float and raised to at least 0.001, so a flat box still gets a
    // nonzero cell size.
    const double fx = std::max(static_cast<double>(static_cast<float>(dx)), 0.001);
    const double fy = std::max(static_cast<double>(static_cast<float>(dy)), 0.001);
    const double fz = std::max(static_cast<double>(static_cast<float>(dz)), 0.001);
    // The cube root of the volume divided by 75 gives about 75 cells per edge of a cube: a
    // 150-unit cube gets cells of 2.
    cellSize = std::cbrt(fx * fy * fz) / 75.0;
}

bool QRNTreeDataNode::insert(BuildContext& build, double x, double y, double z, const uint8_t* attributes)
{
    if (!contains(x, y, z)) return false;
    QRNTreeDataNode* node = this;
    for (;;) {
        // The acquire load pairs with the release store in split, so a node seen as inner already
        // has both of its children.
        if (node->isLeaf.load(std::memory_order_acquire)) {
            std::unique_lock<std::mutex> lock(node->mutex_);
            // Checked again under the lock, because another thread may have split the leaf between
            // the load and the locking.
            if (node->isLeaf.load(std::memory_order_relaxed)) {
                // Leaves with a longest edge at or above the threshold always split before
                // storing. Smaller leaves store until kNodePoints points, then split unless they
                // are too small or too deep.
                if (node->longest < build.leafThreshold * kThresholdMargin) {
                    if (node->count < kNodePoints) return node->store(build, x, y, z, attributes);
                    if (node->longest <= kMinLeafEdge || node->depth >= kMaxBuildDepth) return false;
                }
                if (build.failed.load(std::memory_order_relaxed)) return false;
                // The lock is released when this block ends, and the walk then continues into the
                // child that contains the point.
                node->split(build);
            }
        }
        node = node->childFor(x, y, z);
    }
}

QRNTreeDataNode* QRNTreeDataNode::leafFor(double x, double y, double z) const
{
    if (!contains(x, y, z)) return nullptr;
    const QRNTreeDataNode* node = this;
    while (!node->isLeaf.load(std::memory_order_acquire)) node = node->childFor(x, y, z);
    return const_cast<QRNTreeDataNode*>(node);
}

bool QRNTreeDataNode::store(BuildContext& build, double x, double y, double z, const uint8_t* attributes)
{
    // The slot is taken on the first store, so leaves that stay empty hold no scratch space.
    if (!slotData) {
        const QRNDisk::Slot slot = build.disk->takeSlot();
        if (slot.index < 0) {
            // The disk's reason goes to build.fail, and the point is not stored.
            build.fail(build.disk->error());
            return false;
        }
        scratchSlot = slot.index;
        slotData = slot.data;
    }
    const int attributeBytes = points.attributeBytes();
    // Each record is 12 bytes of float offsets from the box minimum followed by the attribute
    // bytes: with 5 attribute bytes, record 10 starts at byte 170.
    uint8_t* record = slotData + static_cast<size_t>(count) * (12 + attributeBytes);
    const float offset[3] = {static_cast<float>(x - box[0]), static_cast<float>(y - box[1]),
                             static_cast<float>(z - box[2])};
    std::memcpy(record, offset, 12);
    if (attributeBytes == 5)
        std::memcpy(record + 12, attributes, 5);
    else
        std::memcpy(record + 12, attributes, static_cast<size_t>(attributeBytes));
    ++count;
    return true;
}

void QRNTreeDataNode::split(BuildContext& build)
{
    const int attributeBytes = points.attributeBytes();
    // Both children exist before any point moves and before isLeaf turns false, so other threads
    // reach them only once they are filled.
    splitAxis_ = longestAxis(box);
    splitAt_ = (box[splitAxis_] + box[splitAxis_ + 3]) / 2;
    double lower[6], upper[6];
    std::copy(box, box + 6, lower);
    std::copy(box, box + 6, upper);
    lower[splitAxis_ + 3] = splitAt_;
    upper[splitAxis_] = splitAt_;
    children[0] = std::make_unique<QRNTreeDataNode>(lower, depth + 1, false, attributeBytes);
    children[1] = std::make_unique<QRNTreeDataNode>(upper, depth + 1, false, attributeBytes);
    if (slotData) {
        // The children are not reachable by other threads yet. Positions come
        // back from float offsets, kept inside this box against rounding.
        const size_t record = 12 + static_cast<size_t>(attributeBytes);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* r = slotData + i * record;
            float offset[3];
            std::memcpy(offset, r, 12);
            double p[3];
            // Clamping keeps a point that the float offset rounded outward inside this box, so
            // childFor and the child's contains test accept it.
            for (int a = 0; a < 3; ++a) p[a] = std::clamp(box[a] + offset[a], box[a], box[a + 3]);
            // A child may split in turn while these points move into it.
            childFor(p[0], p[1], p[2])->insert(build, p[0], p[1], p[2], r + 12);
        }
        // The slot goes back to the disk once its records live in the children.
        build.disk->releaseSlot(scratchSlot);
        scratchSlot = -1;
        slotData = nullptr;
        count = 0;
    }
    isLeaf.store(false, std::memory_order_release);
}

void QRNTreeDataNode::loadSlot(BuildContext& build)
{
    // The list is cleared first, so a leaf that never stored a point ends with an empty list.
    points.clear();
    if (!slotData) return;
    const int attributeBytes = points.attributeBytes();
    const size_t record = 12 + static_cast<size_t>(attributeBytes);
    double* xyz;
    uint8_t* attributes;
    points.grow(count, xyz, attributes);
    for (uint32_t i = 0; i < count; ++i, xyz += 3, attributes += attributeBytes) {
        const uint8_t* r = slotData + i * record;
        float offset[3];
        std::memcpy(offset, r, 12);
        for (int a = 0; a < 3; ++a) xyz[a] = std::clamp(box[a] + offset[a], box[a], box[a + 3]);
        std::memcpy(attributes, r + 12, static_cast<size_t>(attributeBytes));
    }
    // The slot is freed for other leaves, and the node no longer counts as holding slot records.
    build.disk->releaseSlot(scratchSlot);
    scratchSlot = -1;
    slotData = nullptr;
    count = 0;
}

uint64_t QRNTreeDataNode::countNodes() const
{
    uint64_t n = 1;
    for (const auto& child : children)
        if (child) n += child->countNodes();
    return n;
}

uint64_t QRNTreeDataNode::countPoints() const
{
    uint64_t n = pointCount;
    for (const auto& child : children)
        if (child) n += child->countPoints();
    return n;
}

void QRNTreeDataNode::collectPreOrder(std::vector<QRNTreeDataNode*>& out)
{
    out.push_back(this);
    for (auto& child : children)
        if (child) child->collectPreOrder(out);
}

void QRNTreeDataNode::writeHierarchy(int mode, std::vector<uint8_t>& out) const
{
    uint8_t record[kHierarchyRecordBytes];
    // The first byte packs the longest axis as 4, 8 or 16, with the child-present flags in its two
    // low bits.
    record[0] = static_cast<uint8_t>(4 << longestAxis(box));
    if (children[0]) record[0] |= 1;
    if (children[1]) record[0] |= 2;
    // In modes 30 and 31 the first count field holds the encoded data size instead of the point
    // count.
    const bool compressed = mode == 30 || mode == 31;
    storeLE(record + 1, compressed ? dataSize : pointCount);
    storeLE(record + 5, pointCount);
    // A flag byte, two 4-byte fields and this 8-byte offset make up the 17-byte record.
    storeLE(record + 9, dataOffset);
    out.insert(out.end(), record, record + sizeof record);
    for (const auto& child : children)
        if (child) child->writeHierarchy(mode, out);
}

} // namespace tarnix::build
