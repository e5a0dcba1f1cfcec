/*
 * Copies one loaded node's records into free pages of the point or Gaussian pool through the
 * staging ring. For each page it records the index, the valid count, the quantisation step and the
 * node's minimum corner relative to its origin.
 */
#include "render/NodeUpload.h"

#include "format/NodeCacheState.h"
#include "format/QRNNode.h"
#include "render/StagingRing.h"
#include "render/VRAMPool.h"

#include <algorithm>

namespace tarnix {

int uploadNode(const QRNNode& node, NodeCacheState& state, VRAMPool& points, VRAMPool& gaussians,
               StagingRing& ring)
{
    // Nothing is taken for an empty, unloaded or already paged node, so calling this again never
    // duplicates pages.
    if (node.pointCount == 0 || !state.loaded.load(std::memory_order_relaxed) || !state.pages.empty()) return 0;
    VRAMPool& pool = node.isSplat ? gaussians : points;
    if (!pool.buffer() || !ring.ready()) return 0;
    const size_t recordBytes = static_cast<size_t>(pool.bytesPerPoint());
    const size_t offset = node.isSplat ? static_cast<size_t>(state.splatOffset) : 0;
    // The records the buffer really holds bound the copy, whatever the
    // node's divisor says now.
    const size_t available = state.buffer.size() > offset ? (state.buffer.size() - offset) / recordBytes : 0;
    // Example: 10000 buffer bytes, an offset of 2000 and 16-byte records give 500 available, so a
    // packed count of 600 is cut to 500.
    const size_t n = std::min<size_t>(node.packedCount(), available);
    if (n == 0) return 0;
    const uint8_t* source = state.buffer.data() + offset;
    const size_t pages = (n + VRAMPool::kPointsPerPage - 1) / VRAMPool::kPointsPerPage;
    const float minX = static_cast<float>(node.bounds[0] - node.origin[0]);
    const float minY = static_cast<float>(node.bounds[1] - node.origin[1]);
    const float minZ = static_cast<float>(node.bounds[2] - node.origin[2]);
    int taken = 0;
    for (size_t i = 0; i < pages; ++i) {
        const int page = pool.acquirePage();
        // A negative page means the pool is full. The pages already taken stay listed and copied.
        if (page < 0) break;
        const size_t first = i * VRAMPool::kPointsPerPage;
        // With 2500 records and 1024 per page, pages is 3 and the last page holds 2500 - 2048 =
        // 452.
        const uint32_t valid = static_cast<uint32_t>(std::min<size_t>(VRAMPool::kPointsPerPage, n - first));
        state.pages.push_back(PageRecord{static_cast<uint32_t>(page), valid, node.quantStep, minX, minY, minZ});
        ring.copy(source + first * recordBytes, valid * recordBytes, pool.buffer(),
                  static_cast<size_t>(page) * pool.pageBytes());
        ++taken;
    }
    return taken;
}

} // namespace tarnix
