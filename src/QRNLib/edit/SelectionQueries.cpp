// Reading the selection back: counts from the bitsets alone, selected points
// decoded node by node, and the points a window's packed records hold.
#include "edit/SelectionCalls.h"

#include "api/Engine.h"
#include "format/ByteIO.h"
#include "format/NodeCacheState.h"
#include "format/PointDecoder.h"
#include "format/QRN.h"
#include "format/WorldTransform.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace tarnix {

namespace {

// A cloud is read when it is enabled and its container is valid and has a root; unlike the
// selection calls, a masked cloud is still read.
bool readable(const PointCloud& cloud)
{
    return cloud.enabled.load() && cloud.container && cloud.container->valid && cloud.container->root;
}

// The node's selection bits below its point count, copied under its lock.
NodeSelection copySelection(QRNNode& node, uint64_t& selected)
{
    // Only bits below pointCount are counted, and the bitset is copied only when something is
    // selected, so callers decode and test bits after the node lock is released.
    std::shared_lock<platform::RwLock> guard(node.lock);
    selected = node.selection.count(node.pointCount);
    return selected ? node.selection : NodeSelection{};
}

uint8_t colourByte(float f)
{
    // f = 0 gives round(127.5) = 128; f = 2 gives 204; f = -4 gives -25.5, which rounds to -26 and
    // clamps to 0; results at or above 255 give 255, and NaN fails v >= 0 and gives 0.
    const float v = std::round(f * 38.25f + 127.5f);
    return !(v >= 0.0f) ? 0 : v >= 255.0f ? 255 : static_cast<uint8_t>(v);
}

} // namespace

uint64_t selectedPointCount()
{
    // Nodes without selection storage add nothing, and each node's shared lock guards its bitset
    // while it is counted.
    std::shared_lock<platform::RwLock> lock(engine().registryLock);
    uint64_t total = 0;
    for (auto& cloud : engine().cloudRegistry) {
        if (!readable(*cloud)) continue;
        for (QRNNode* node : cloud->container->nodes) {
            std::shared_lock<platform::RwLock> guard(node->lock);
            if (node->selection.hasStorage()) total += node->selection.count(node->pointCount);
        }
    }
    return total;
}

void readSelectedPoints(double* positions, uint8_t* attributes, float* extended, int64_t offset, int64_t count)
{
    if (!positions || !attributes || count <= 0) return;
    if (offset < 0) offset = 0;
    std::shared_lock<platform::RwLock> lock(engine().registryLock);
    // running counts selected points met so far, in registry and node order, and is what offset is
    // measured against; written is the next output slot of 3 doubles, 5 bytes and, with extended,
    // 56 floats.
    int64_t running = 0, written = 0;
    std::vector<uint8_t> block;
    for (auto& cloud : engine().cloudRegistry) {
        if (written >= count) break;
        if (!readable(*cloud)) continue;
        // Positions are written in cloud coordinates and moved to world space once per cloud, over
        // the slots from cloudStart on.
        const int64_t cloudStart = written;
        for (QRNNode* node : cloud->container->nodes) {
            if (written >= count) break;
            uint64_t selected = 0;
            const NodeSelection bits = copySelection(*node, selected);
            if (selected == 0) continue;
            // A node whose selected points all fall before offset is skipped without decoding.
            // Example: offset 10, node A with 4 selected, then node B with 8: A moves running to
            // 4; emit passes over B's first 6 selected points (running 4 to 9) and writes its last
            // 2.
            if (running + static_cast<int64_t>(selected) <= offset) {
                running += static_cast<int64_t>(selected);
                continue;
            }
            const uint32_t n = node->pointCount;
            if (!node->readData(block)) {
                running += static_cast<int64_t>(selected);  // its points cannot be read: none written
                continue;
            }
            PointDecoder decoder(block.data(), block.size(), node->positionScale, node->bytesPerPoint, node->version, n);
            const double* minimum = node->bounds;
            // emit returns the slot written, or -1 for an unselected point, a point before offset
            // or a full buffer; decoded positions are relative to the node's minimum corner.
            auto emit = [&](uint32_t i, double x, double y, double z) -> int64_t {
                if (written >= count || !bits.test(i)) return -1;
                if (running++ < offset) return -1;
                const int64_t slot = written++;
                positions[3 * slot] = x + minimum[0];
                positions[3 * slot + 1] = y + minimum[1];
                positions[3 * slot + 2] = z + minimum[2];
                return slot;
            };
            if (node->isSplat) {
                // Splat colours map through colourByte, intensity and class are written as 0, and
                // with extended all 56 floats are copied unchanged.
                decoder.decodeSplats(n, [&](uint32_t i, double x, double y, double z, const float* a) {
                    const int64_t slot = emit(i, x, y, z);
                    if (slot < 0) return;
                    uint8_t* out = attributes + 5 * slot;
                    for (int c = 0; c < 3; ++c) out[c] = colourByte(a[c]);
                    out[3] = out[4] = 0;
                    if (extended) std::memcpy(extended + 56 * slot, a, 56 * sizeof(float));
                });
            } else {
                decoder.decodePoints(n, [&](uint32_t i, double x, double y, double z, const uint8_t* a) {
                    const int64_t slot = emit(i, x, y, z);
                    if (slot >= 0) std::memcpy(attributes + 5 * slot, a, 5);
                });
            }
        }
        const size_t here = static_cast<size_t>(written - cloudStart);
        if (here == 0) continue;
        const glm::dmat4 w = cloud->worldTransform();
        transformPositions(w, positions + 3 * cloudStart, here);
        // Splat containers also carry their extended floats into world space with the same
        // transform.
        if (cloud->container->isSplat() && extended) SplatWorldTransform(w).apply(extended + 56 * cloudStart, here);
    }
}

int readNodeSelections(uint8_t* flags, int cloudId, int nodeIndex)
{
    // Only selected entries are set to 1; the others are left as they were, so the caller clears
    // the buffer. Returns 0 for a missing cloud, an invalid container or an out-of-range node.
    if (!flags) return 0;
    std::shared_lock<platform::RwLock> lock(engine().registryLock);
    PointCloud* cloud = engine().find(cloudId);
    if (!cloud || !cloud->container || !cloud->container->valid) return 0;
    auto& nodes = cloud->container->nodes;
    if (nodeIndex < 0 || static_cast<size_t>(nodeIndex) >= nodes.size()) return 0;
    QRNNode& node = *nodes[static_cast<size_t>(nodeIndex)];
    std::shared_lock<platform::RwLock> guard(node.lock);
    int total = 0;
    const uint32_t n = std::min(node.pointCount.load(), node.selection.bitCount);
    for (uint32_t i = 0; i < n; ++i) {
        if (node.selection.test(i)) {
            flags[i] = 1;
            ++total;
        }
    }
    return total;
}

namespace {

// Records of the node's packed copy shown in `window`, 0 when it has none.
uint32_t shownRecords(QRNNode& node, unsigned window)
{
    // The window picks bit window % 64, so window 65 tests bit 1. loaded is read again under
    // stateMutex because it can change before the lock is taken.
    if (!(node.windowMask.load() & (uint64_t{1} << (window % 64)))) return 0;
    NodeCacheState* state = node.existingCacheState();
    if (!state || !state->loaded.load()) return 0;
    std::lock_guard<std::mutex> guard(state->stateMutex);
    if (!state->loaded.load()) return 0;
    return static_cast<uint32_t>(static_cast<size_t>(state->splatOffset) / kPointRecordBytes);
}

uint64_t countShown(QRNNode& node, unsigned window)
{
    // A node with no records for the window ends the walk there: its children are not visited.
    const uint32_t here = shownRecords(node, window);
    if (here == 0) return 0;
    uint64_t total = here;
    for (QRNNode* child : node.childNodes()) total += countShown(*child, window);
    return total;
}

} // namespace

uint32_t windowPointCount(unsigned window)
{
    std::shared_lock<platform::RwLock> lock(engine().registryLock);
    uint64_t total = 0;
    for (auto& cloud : engine().cloudRegistry)
        if (readable(*cloud)) total += countShown(*cloud->container->root, window);
    // The total is cut to 32 bits on return.
    return static_cast<uint32_t>(total);
}

void readWindowPoints(unsigned window, double* positions, uint8_t* attributes, uint64_t offset, uint64_t count)
{
    if (!positions || !attributes || count == 0) return;
    std::shared_lock<platform::RwLock> lock(engine().registryLock);
    uint64_t running = 0, written = 0;
    for (auto& cloud : engine().cloudRegistry) {
        if (!readable(*cloud)) continue;
        for (QRNNode* node : cloud->container->nodes) {
            // Offset works as in readSelectedPoints but over packed records, and the call returns
            // once count records are written.
            if (written >= count) return;
            if (!(node->windowMask.load() & (uint64_t{1} << (window % 64)))) continue;
            NodeCacheState* state = node->existingCacheState();
            if (!state) continue;
            std::lock_guard<std::mutex> guard(state->stateMutex);
            if (!state->loaded.load()) continue;
            const uint64_t records = static_cast<size_t>(state->splatOffset) / kPointRecordBytes;
            if (running + records <= offset) {
                running += records;
                continue;
            }
            const uint8_t* r = state->buffer.data();
            const float step = node->quantStep;
            for (uint64_t k = 0; k < records && written < count; ++k, ++running) {
                if (running < offset) continue;
                const uint8_t* rec = r + kPointRecordBytes * k;
                // Each record holds three little-endian 16-bit coordinates at bytes 0-5, scaled by
                // quantStep in float and offset by the node's minimum corner, then 5 attribute
                // bytes from byte 6. Example: q = 1000 and step 0.001 give about 1.0 above
                // bounds[0]. No world transform is applied.
                const uint16_t q[3] = {loadLE<uint16_t>(rec), loadLE<uint16_t>(rec + 2), loadLE<uint16_t>(rec + 4)};
                for (int a = 0; a < 3; ++a)
                    positions[3 * written + a] = static_cast<double>(static_cast<float>(q[a]) * step) + node->bounds[a];
                std::memcpy(attributes + 5 * written, rec + 6, 5);
                ++written;
            }
        }
    }
}

} // namespace tarnix
