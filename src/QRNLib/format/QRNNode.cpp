/*
 * Locates and reads a node's data block and writes its table record back. The block length depends
 * on the version, and readData checks it against the file's size before serving it from
 * memoryBlock or the file.
 */
#include "format/QRNNode.h"

#include "format/ByteIO.h"
#include "format/PointCloudFile.h"
#include "platform/Log.h"

#include <climits>
#include <mutex>
#include <shared_mutex>

namespace tarnix {

uint64_t QRNNode::blockLength() const
{
    const uint64_t n = pointCount;
    switch (version) {
    // Fixed-size versions derive the length from pointCount: 17 bytes per point for 20 and 236 for
    // 21. For example, 1000 points in version 21 take 236000 bytes.
    case 17: return bytesPerPoint * n;
    case 20: return 17 * n;
    case 21: return 236 * n;
    case 18: case 30: case 31: case 200: return dataSize;
    default: return UINT64_MAX;
    }
}

bool QRNNode::readData(std::vector<uint8_t>& out, bool lockHeld)
{
    const uint64_t length = blockLength();
    // The UINT64_MAX returned for an unknown version fails the INT_MAX test. This range check runs
    // even when memoryBlock will serve the read.
    if (!file || length > INT_MAX || !fitsWithin(dataOffset, length, file->size())) {
        logError("Node %llu: its data block (%llu bytes at offset %llu) lies outside the file.\n",
                 static_cast<unsigned long long>(index), static_cast<unsigned long long>(length),
                 static_cast<unsigned long long>(dataOffset));
        out.clear();
        return false;
    }
    std::shared_lock<platform::RwLock> guard(lock, std::defer_lock);
    if (!lockHeld) guard.lock();
    // A memory block shorter than the length is ignored, and the file is read instead.
    if (memoryBlock && memoryBlock->size() >= length) {
        out.assign(memoryBlock->begin(), memoryBlock->begin() + static_cast<std::ptrdiff_t>(length));
        return true;
    }
    out.resize(length);  // a reused buffer keeps its bytes: no clearing pass
    if (!file->read(out.data(), index, static_cast<int64_t>(dataOffset), static_cast<int>(length))) {
        out.clear();
        logError("Node %llu: its data block could not be read.\n", static_cast<unsigned long long>(index));
        return false;
    }
    return true;
}

void QRNNode::writeRecord()
{
    if (!file || !recordsWritable) return;
    uint8_t record[17];
    record[0] = childFlags;
    storeLE(record + 1, pointCount.load());
    storeLE(record + 5, storedCount);
    storeLE(record + 9, dataOffset);
    // The record offset is the header length plus 17 bytes per preceding node, matching the
    // version 20/21 layout in readRecord.
    file->write(record, static_cast<int64_t>(124 + 17 * index), 17);
}

} // namespace tarnix
