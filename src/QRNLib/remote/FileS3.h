#pragma once
// The byte source of a QRN file in the cloud service's storage: a bare file
// name of the logged-in account is turned into a signed URL once, at open;
// a URL on the storage host is used as it is. Reads go through S3Utils and
// the storage block cache, keyed by the name given to open; a bare name is
// keyed with the account's user folder in front, so that two accounts'
// files of the same name never share blocks.
#include "format/PointCloudFile.h"

#include <atomic>
#include <string>

namespace tarnix::remote {

class FileS3 : public PointCloudFile {
public:
    bool isReadOnly() override { return true; }
    void open(const std::wstring& path, bool writable, uint64_t size) override;
    void close() override {}
    void setEnabled(bool enabled) override { enabled_.store(enabled); }
    bool read(void* dst, uint64_t nodeKey, int64_t offset, int length) override;
    void write(const void* src, int64_t offset, int length) override {}
    // Learns the file's length first, so that the node table is never sized
    // beyond what the server holds.
    bool readHeader(QRNHeader& header) override;
    uint64_t size() const override { return size_.load(); }
    bool failuresLast() const override { return false; }

    const std::wstring& name() const { return name_; }
    // Empty when the name could not be resolved.
    const std::string& url() const { return url_; }

private:
    std::wstring name_;
    std::wstring cacheName_;
    std::string url_;
    std::atomic<bool> enabled_{true};
    std::atomic<uint64_t> size_{UINT64_MAX};
};

} // namespace tarnix::remote
