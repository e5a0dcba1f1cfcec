#pragma once
// The byte source of a local file: the whole file mapped once, read-only or
// for reading and writing. Reads are plain copies from the mapping.
#include "format/MappedRegion.h"
#include "format/PointCloudFile.h"

#include <atomic>

namespace tarnix {

class FileMemoryMap : public PointCloudFile {
public:
    FileMemoryMap() = default;
    ~FileMemoryMap() override { close(); }

    bool isReadOnly() override { return readOnly_; }
    void open(const std::wstring& path, bool writable, uint64_t size) override;
    void close() override;
    void setEnabled(bool enabled) override { enabled_.store(enabled ? 1 : 0); }
    bool read(void* dst, uint64_t nodeKey, int64_t offset, int length) override;
    void write(const void* src, int64_t offset, int length) override;
    uint64_t size() const override;
    bool flush() override { return readOnly_ || writeMapping_.flush(); }

    // True when a view of the file is mapped.
    bool isMapped() const { return active().view() != nullptr; }
    int enabled() const { return enabled_.load(); }

private:
    const MappedRegion& active() const { return readOnly_ ? readMapping_ : writeMapping_; }

    bool readOnly_ = false;
    std::atomic<int> enabled_{1};
    MappedRegion readMapping_;
    MappedRegion writeMapping_;
    uint64_t fileSize_ = 0;
};

} // namespace tarnix
