/*
 * Wraps a copy of the fuzz input as a read-only PointCloudFile whose open, close, enable and write
 * calls do nothing.
 */
#pragma once
// A byte source over bytes in memory, for feeding the container arbitrary
// input without a file.
#include "format/PointCloudFile.h"

#include <cstring>
#include <vector>

namespace qrnfuzz {

class MemorySource : public tarnix::PointCloudFile {
public:
    MemorySource(const uint8_t* data, size_t size) : bytes_(data, data + size) {}
    bool isReadOnly() override { return true; }
    void open(const std::wstring&, bool, uint64_t) override {}
    void close() override {}
    void setEnabled(bool) override {}
    bool read(void* dst, uint64_t, int64_t offset, int length) override
    {
        // Checking length against size minus offset cannot overflow: with 10 bytes, offset 8 and
        // length 3, 3 exceeds 2 and the read fails.
        if (offset < 0 || length < 0 || static_cast<uint64_t>(offset) > bytes_.size() ||
            static_cast<uint64_t>(length) > bytes_.size() - static_cast<uint64_t>(offset))
            return false;
        std::memcpy(dst, bytes_.data() + offset, static_cast<size_t>(length));
        return true;
    }
    void write(const void*, int64_t, int) override {}
    uint64_t size() const override { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};

} // namespace qrnfuzz
