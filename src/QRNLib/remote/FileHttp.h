#pragma once
// The byte source of a QRN file on any web server that honours range
// requests. Reads are ranged GETs through a pool of kept-alive clients for
// the URL's base (one pool per base, shared by every source on that host);
// node blocks are kept in the process-wide HTTP block cache.
#include "format/PointCloudFile.h"

#include <atomic>
#include <string>

namespace tarnix::remote {

class ClientPool;

class FileHttp : public PointCloudFile {
public:
    bool isReadOnly() override { return true; }
    // Stores and splits the URL; sends nothing.
    void open(const std::wstring& path, bool writable, uint64_t size) override;
    void close() override {}
    void setEnabled(bool enabled) override { enabled_.store(enabled); }
    bool read(void* dst, uint64_t nodeKey, int64_t offset, int length) override;
    void write(const void* src, int64_t offset, int length) override {}
    // Learns the file's length first, so that the node table is never sized
    // beyond what the server holds.
    bool readHeader(QRNHeader& header) override;
    // Learnt from the first answer; UINT64_MAX until then.
    uint64_t size() const override { return size_.load(); }
    bool failuresLast() const override { return false; }

    // One ranged GET through the pool, never cached.
    bool readURL(void* dst, int64_t offset, int length);

    const std::wstring& url() const { return url_; }
    const std::string& base() const { return base_; }
    const std::string& path() const { return path_; }

private:
    std::wstring url_;
    std::string base_;
    std::string path_;
    std::atomic<bool> enabled_{true};
    std::atomic<uint64_t> size_{UINT64_MAX};
};

// The pool of clients for `base`, made on first use with one client per
// worker of the remote-read node pool.
ClientPool& httpPoolFor(const std::string& base);

} // namespace tarnix::remote
