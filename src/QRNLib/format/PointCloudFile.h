#pragma once
// A byte source: the container, its nodes and the node loader read a cloud's
// file through this interface whether it is a mapped local file or a remote
// object. Shared by the cloud, its container and every node; reads may come
// from many threads at once.
#include <cstdint>
#include <string>
#include <vector>

namespace tarnix {

class QRNHeader;

class PointCloudFile {
public:
    virtual ~PointCloudFile() = default;

    virtual bool isReadOnly() = 0;
    virtual void open(const std::wstring& path, bool writable, uint64_t size) = 0;
    virtual void close() = 0;
    virtual void setEnabled(bool enabled) = 0;
    // Copies `length` bytes at absolute `offset` into `dst`; false when the
    // range is not in the source or the read failed. `nodeKey` names the node
    // being read (0 for the header).
    virtual bool read(void* dst, uint64_t nodeKey, int64_t offset, int length) = 0;
    virtual void write(const void* src, int64_t offset, int length) = 0;
    // Waits until every write so far is on the disk; false when that failed.
    virtual bool flush() { return true; }
    // Reads and parses the header, then loads the header and node table into
    // the buffer that headerTable() returns. False when the header cannot be
    // read; the table is clamped to the source's size.
    virtual bool readHeader(QRNHeader& header);
    virtual bool hasCompactTable() { return false; }
    const uint8_t* headerTable() const { return table_.data(); }
    uint64_t headerTableLength() const { return table_.size(); }

    // Total length of the source in bytes, or UINT64_MAX while unknown.
    virtual uint64_t size() const = 0;

    // Whether a failed read or a damaged block will fail the same way when
    // tried again (a local file), or may succeed later (a remote source).
    virtual bool failuresLast() const { return true; }

protected:
    std::vector<uint8_t> table_;
};

} // namespace tarnix
