#pragma once
// One node of a QRN tree: its box, its record fields and the location of its
// point data. Nodes are owned by their container and built once when it
// opens; the structural fields are then read without locks by any thread.
#include "platform/RwLock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tarnix {

class PointCloudFile;

class QRNNode {
public:
    QRNNode() = default;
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
    uint32_t pointCount = 0;
    uint32_t dataSize = 0;
    double positionScale = 0;
    uint32_t storedCount = 0;
    uint64_t dataOffset = 0;
    uint8_t recordSize = 21;
    std::shared_ptr<PointCloudFile> file;
    uint64_t index = 0;
    uint8_t version = 0;
    uint8_t childCount = 0;
    QRNNode* children[2] = {nullptr, nullptr};  // lower child first when present
    float radius = 0;
    int pointDivisor = 1;
};

} // namespace tarnix
