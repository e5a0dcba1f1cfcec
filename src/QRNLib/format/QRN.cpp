/*
 * Opens a cloud: the constructor reads the header through the byte source, checks it, then
 * rebuilds the node tree from the node table by walking the child flags in pre-order. Each node
 * takes its box from its parent's box, halved at the midpoint along the axis its flags pick, and
 * takes its counts and data location from its own record. Nodes live in one array, storage_, and
 * `nodes` points into it by index. Any failure leaves valid false, with no nodes and no root.
 */
#include "format/QRN.h"

#include "format/ByteIO.h"
#include "format/PointCloudFile.h"
#include "platform/Log.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace tarnix {

QRN::QRN(std::shared_ptr<PointCloudFile> source) : header(std::make_unique<QRNHeader>()), file(std::move(source))
{
    try {
        if (!file || !file->readHeader(*header)) return;
        logLine("Node Count: %d\nPoint Count: %lld\nVersion: %d\n", header->nodeCount,
                static_cast<long long>(header->pointCount), static_cast<int>(header->version));
        if (!checkHeader()) return;
        bounds[0] = header->minX;
        bounds[1] = header->minY;
        bounds[2] = header->minZ;
        bounds[3] = header->maxX;
        bounds[4] = header->maxY;
        bounds[5] = header->maxZ;
        // Reached only when the header read and checkHeader both succeed; on the early returns
        // above, valid keeps its default false.
        valid = buildTree();
    } catch (const std::exception& e) {
        logLine("%s", e.what());
        valid = false;
    }
    // A failure or exception partway through buildTree can leave some nodes allocated, so they are
    // dropped here to keep the rule that an invalid container has no tree.
    if (!valid) {
        nodes.clear();
        root = nullptr;
        storage_.reset();
    }
}

QRN::~QRN()
{
    logLine("Destroying QRN\n");
}

bool QRN::checkHeader() const
{
    const QRNHeader& h = *header;
    if (h.nodeCount <= 0 || h.pointCount <= 0) {
        logError("Invalid QRN header: node and point counts must be positive.\n");
        return false;
    }
    if (!QRNHeader::knownVersion(h.version)) {
        logError("Invalid QRN header: unknown version %d.\n", h.version);
        return false;
    }
    // Written so that NaN fails; infinite corners would give NaN child boxes.
    if (!(h.minX < h.maxX) || !(h.maxY > h.minY) || !(h.maxZ > h.minZ) || !std::isfinite(h.minX) ||
        !std::isfinite(h.minY) || !std::isfinite(h.minZ) || !std::isfinite(h.maxX) ||
        !std::isfinite(h.maxY) || !std::isfinite(h.maxZ)) {
        logError("Invalid QRN header: the bounding box is empty or not finite.\n");
        return false;
    }
    if (h.headerLength != QRNHeader::kLength) return false;
    if (h.magic != QRNHeader::kMagic && h.magic != QRNHeader::kLegacyMagic) {
        logError("Invalid QRN header: bad magic number %d.\n", h.magic);
        return false;
    }
    // This guarantees at least one record, so buildTree's record count after subtracting kLength
    // cannot underflow and is at least 1.
    if (file->headerTableLength() < QRNHeader::kLength + static_cast<uint64_t>(QRNHeader::recordSize(h.version))) {
        logError("Invalid QRN file: the file ends before the root's node record.\n");
        return false;
    }
    return true;
}

namespace {

struct PendingNode {
    QRNNode* parent;
    double box[6];
    int depth;
};

// Fields are little-endian at fixed offsets per version; byte 0 is always the child flags. The
// `default` branch also catches any version other than those listed.
void readRecord(QRNNode& n, const uint8_t* r)
{
    n.childFlags = r[0];
    switch (n.version) {
    case 17:
        n.bytesPerPoint = r[1];
        n.pointCount = loadLE<uint16_t>(r + 2);
        n.storedCount = loadLE<uint16_t>(r + 4);
        n.dataOffset = loadLE<uint64_t>(r + 6);
        break;
    case 18: case 200:
        n.dataSize = loadLE<uint32_t>(r + 1);
        // Stored as an integer in ten-thousandths; for example, 12345678 gives 1234.5678. This
        // value replaces the scale buildTree derived before calling.
        n.positionScale = loadLE<uint32_t>(r + 5) / 10000.0;
        n.pointCount = loadLE<uint16_t>(r + 9);
        n.storedCount = loadLE<uint16_t>(r + 11);
        n.dataOffset = loadLE<uint64_t>(r + 13);
        break;
    case 20: case 21:
        n.pointCount = loadLE<uint32_t>(r + 1);
        n.storedCount = loadLE<uint32_t>(r + 5);
        n.dataOffset = loadLE<uint64_t>(r + 9);
        break;
    default:  // 30, 31
        n.dataSize = loadLE<uint32_t>(r + 1);
        n.pointCount = loadLE<uint32_t>(r + 5);
        n.storedCount = n.pointCount;
        n.dataOffset = loadLE<uint64_t>(r + 9);
        break;
    }
}

} // namespace

bool QRN::buildTree()
{
    const QRNHeader& h = *header;
    const int version = h.version;
    const uint32_t count = static_cast<uint32_t>(h.nodeCount);
    const int recordSize = QRNHeader::recordSize(version);
    const bool splat = QRNHeader::splatVersion(version);
    // Caps positionScale in buildTree: 1000 for point versions, 10000 for splat versions.
    const double cap = splat ? 10000.0 : 1000.0;
    const uint8_t* table = file->headerTable();
    // Only the records the file holds can be nodes: a header that declares
    // more nodes than that allocates no more.
    const uint64_t inTable = (file->headerTableLength() - QRNHeader::kLength) / static_cast<uint64_t>(recordSize);
    // For example, a header declaring 100 nodes with a table holding 60 records gives capacity 60,
    // and a 61st node reached by the flags is refused below.
    const uint32_t capacity = static_cast<uint32_t>(std::min<uint64_t>(count, inTable));

    storage_.reset(new QRNNode[capacity]);
    nodes.resize(capacity);

    // Pre-order with an explicit stack: the lower child is popped (and
    // numbered) before the upper one, reproducing the table's order.
    std::vector<PendingNode> stack;
    stack.push_back({nullptr, {bounds[0], bounds[1], bounds[2], bounds[3], bounds[4], bounds[5]}, 0});
    uint32_t counter = 0;
    while (!stack.empty()) {
        const PendingNode pending = stack.back();
        stack.pop_back();
        // Checked before capacity, so a tree that outgrows the header's count is reported as such,
        // even when the table is also short.
        if (counter >= count) {
            logError("Invalid QRN file: the child flags imply more nodes than the header's %u.\n", count);
            return false;
        }
        if (counter >= capacity) {
            logError("Invalid QRN file: the file ends inside its node table (record %u of %u).\n", counter, count);
            return false;
        }
        if (pending.depth > kMaxDepth) {
            logError("Invalid QRN file: the tree is deeper than %d levels.\n", kMaxDepth);
            return false;
        }
        depth_ = std::max(depth_, pending.depth);
        QRNNode& n = storage_[counter];
        n.index = counter;
        nodes[counter] = &n;
        ++counter;
        n.file = file;
        n.tree = this;
        n.version = static_cast<uint8_t>(version);
        n.isSplat = splat;
        n.twoStream = version == 30 || version == 31;
        n.recordsWritable = version == 20 || version == 21;
        n.recordSize = static_cast<uint8_t>(recordSize);
        std::copy(pending.box, pending.box + 6, n.bounds);
        const double dx = n.bounds[3] - n.bounds[0], dy = n.bounds[4] - n.bounds[1], dz = n.bounds[5] - n.bounds[2];
        n.maxExtent = std::max({dx, dy, dz});
        // The size of one 16-bit step; for example, an extent of 65.535 gives a step of 0.001.
        n.quantStep = static_cast<float>(n.maxExtent / 65535.0);
        // 2097151 is 2^21 − 1. For example, an extent of 100 gives 20971.51, so the cap applies:
        // 1000 for points, 10000 for splats.
        n.positionScale = std::min(2097151.0 / n.maxExtent, cap);
        n.radius = static_cast<float>(0.5 * std::sqrt(dx * dx + dy * dy + dz * dz));
        // Every node gets the root box minimum, not its own box minimum.
        std::copy(bounds, bounds + 3, n.origin);
        readRecord(n, table + QRNHeader::kLength + static_cast<size_t>(recordSize) * n.index);

        // A parent pushes at most two pending children, so childCount never exceeds the two slots
        // in children.
        if (pending.parent) pending.parent->children[pending.parent->childCount++] = &n;

        // Bit 4 wins over bit 8, and neither bit means z. For example, flags 13 (8|4|1) split
        // along x and create only the lower half.
        const int axis = (n.childFlags & 4) ? 0 : (n.childFlags & 8) ? 1 : 2;
        const double mid = (n.bounds[axis] + n.bounds[axis + 3]) / 2;
        if (n.childFlags & 2) {
            PendingNode upper{&n, {}, pending.depth + 1};
            std::copy(n.bounds, n.bounds + 6, upper.box);
            upper.box[axis] = mid;
            stack.push_back(upper);
        }
        if (n.childFlags & 1) {
            PendingNode lower{&n, {}, pending.depth + 1};
            std::copy(n.bounds, n.bounds + 6, lower.box);
            lower.box[axis + 3] = mid;
            stack.push_back(lower);
        }
    }
    if (counter != count) {
        // The child flags are the tree; records past the last node they
        // reach are not part of it.
        logWarning("The header declares %u nodes; the tree reaches %u of them, which are used.\n", count, counter);
        // storage_ keeps its full capacity; only the pointer list shrinks to the reached nodes.
        nodes.resize(counter);
    }
    // The first node popped is the root's pending entry, so index 0 is always the root.
    root = &storage_[0];
    return true;
}

} // namespace tarnix
