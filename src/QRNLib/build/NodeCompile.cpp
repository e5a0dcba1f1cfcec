// The compile pass of QRNTreeDataNode: bottom-up level-of-detail thinning and
// the encoding of every node into the output file.
#include "build/LeafFilter.h"
#include "build/NodeEncoder.h"
#include "build/ParallelWork.h"
#include "build/QRNSparseGrid.h"
#include "build/QRNTreeDataNode.h"

#include "api/ThreadPool.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>

namespace tarnix::build {

namespace {

uint64_t mix(uint64_t h)
{
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    return h ^ (h >> 31);
}

// A uniform index in [0, bound) from 32 random bits (multiply and shift).
inline uint32_t below(std::mt19937& rng, uint32_t bound)
{
    return static_cast<uint32_t>((static_cast<uint64_t>(rng()) * bound) >> 32);
}

} // namespace

uint32_t QRNTreeDataNode::shuffleSeed() const
{
    // Each compile job shuffles with a generator of its own, seeded from
    // the node's place in the tree: no generator is shared between threads,
    // and the shuffle does not depend on which thread compiles the node.
    uint64_t h = mix(static_cast<uint64_t>(depth) + 0x9E3779B97F4A7C15ull);
    for (double v : box) h = mix(h ^ std::bit_cast<uint64_t>(v));
    return static_cast<uint32_t>(h ^ (h >> 32));
}

void QRNTreeDataNode::compile(CompileContext& context)
{
    BuildContext& build = context.build;
    if (build.stopped()) return;
    resolution = std::min(2097151.0 / longest, build.format.resolutionCap());
    if (isRoot) build.disk->reserveHierarchy(countNodes());

    if (!isLeaf.load(std::memory_order_acquire)) {
        QRNTreeDataNode* kids[2];
        int n = 0;
        for (auto& child : children)
            if (child) kids[n++] = child.get();
        // A second thread takes one child while the pool has idle workers.
        const int helpers = context.pool.pending() < context.pool.threadCount() ? 1 : 0;
        parallelChunks(context.pool, helpers, n, 1, [&](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i) kids[i]->compile(context);
        });
        if (build.stopped()) return;
        takeFromChildren(context);
    }
    if (!isRoot || build.stopped()) return;
    if (isLeaf.load(std::memory_order_acquire)) loadSlot(build);
    context.progress += static_cast<int64_t>(points.size());
    encodeAndWrite(build);
}

void QRNTreeDataNode::takeFromChildren(CompileContext& context)
{
    BuildContext& build = context.build;
    size_t offered = 0;
    for (auto& child : children) {
        if (!child) continue;
        if (child->isLeaf.load(std::memory_order_acquire)) {
            child->loadSlot(build);
            filterBySpacing(child->points, context.minSpacing);
            filterOutliers(child->points, context.outlierRadius);
        }
        offered += child->points.size();
    }
    QRNSparseGrid grid(box, cellSize, offered);
    points.clear();
    points.reserve(std::min<size_t>(offered, kNodePoints));
    std::mt19937 rng(shuffleSeed());
    std::vector<uint32_t> order;
    std::vector<uint8_t> movesUp;
    int64_t stayed = 0;
    for (auto& child : children) {
        if (!child) continue;
        PointList& from = child->points;
        const uint32_t n = static_cast<uint32_t>(from.size());
        // Fisher-Yates shuffle of the visiting order.
        order.resize(n);
        for (uint32_t i = 0; i < n; ++i) order[i] = i;
        for (uint32_t i = n; i > 1; --i) std::swap(order[i - 1], order[below(rng, i)]);
        // Walk the shuffled points: a point moves up while the node has room
        // and its grid cell is free.
        movesUp.resize(n);
        uint32_t up = 0;
        size_t room = kNodePoints - std::min<size_t>(points.size(), kNodePoints);
        for (uint32_t k = 0; k < n; ++k) {
            const double* p = from.position(order[k]);
            movesUp[k] = up < room && grid.add(p[0], p[1], p[2]);
            up += movesUp[k];
        }
        PointList rest(from.attributeBytes());
        double *upXyz, *restXyz;
        uint8_t *upAttributes, *restAttributes;
        points.grow(up, upXyz, upAttributes);
        rest.grow(n - up, restXyz, restAttributes);
        const size_t attributeBytes = static_cast<size_t>(from.attributeBytes());
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t i = order[k];
            double*& xyz = movesUp[k] ? upXyz : restXyz;
            uint8_t*& attributes = movesUp[k] ? upAttributes : restAttributes;
            std::memcpy(xyz, from.position(i), 3 * sizeof(double));
            if (attributeBytes == 5)
                std::memcpy(attributes, from.attributes(i), 5);
            else
                std::memcpy(attributes, from.attributes(i), attributeBytes);
            xyz += 3;
            attributes += attributeBytes;
        }
        from.swap(rest);
        stayed += static_cast<int64_t>(from.size());
    }
    context.progress += stayed;
    for (auto& child : children) {
        if (!child) continue;
        if (child->points.empty() && !child->children[0] && !child->children[1]) {
            child.reset();  // its slot went back when its points were loaded
            continue;
        }
        child->encodeAndWrite(build);
    }
}

void QRNTreeDataNode::encodeAndWrite(BuildContext& build)
{
    pointCount = 0;
    dataSize = 0;
    dataOffset = 0;
    if (points.empty() || build.stopped()) {
        points.release();
        return;
    }
    thread_local std::vector<uint8_t> block;
    std::string error;
    uint32_t kept = 0;
    if (!NodeEncoder::forThread().encode(build.format, box, resolution, points, block, kept, error)) {
        build.fail(error);
        points.release();
        return;
    }
    const uint64_t offset = build.disk->append(block.data(), block.size());
    if (offset == 0) {
        build.fail(build.disk->error());
    } else {
        dataOffset = offset;
        dataSize = static_cast<uint32_t>(block.size());
        pointCount = kept;
    }
    points.release();
}

} // namespace tarnix::build
