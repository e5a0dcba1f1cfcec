/*
 * Reads a QRN file from a web server with ranged GETs. open only splits the URL; each read claims
 * a client from the pool kept for the URL's base, fetches the range, and records the file length
 * whenever the answer reports it. Reads with a nonzero node key go through the shared block cache
 * first and fill it on a miss, while key 0 always goes to the server. readHeader makes sure the
 * length is known before the header is parsed.
 */
#include "remote/FileHttp.h"

#include "api/Engine.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "remote/BlockCache.h"
#include "remote/ClientPool.h"
#include "remote/RangeRequest.h"
#include "remote/Url.h"

#include <map>
#include <memory>
#include <mutex>

namespace tarnix::remote {

ClientPool& httpPoolFor(const std::string& base)
{
    // Kept until the process ends (never destroyed at exit under a read).
    static std::mutex* mutex = new std::mutex;
    static auto* pools = new std::map<std::string, std::unique_ptr<ClientPool>>;
    std::lock_guard<std::mutex> lock(*mutex);
    // One pool per distinct base string, sized to the worker count of the engine's read-only pool.
    auto& pool = (*pools)[base];
    if (!pool) pool = std::make_unique<ClientPool>(base, engine().readOnlyPool.threadCount());
    return *pool;
}

void FileHttp::open(const std::wstring& path, bool writable, uint64_t size)
{
    url_ = path;
    const UrlParts parts = splitUrl(platform::toUtf8(path));
    base_ = urlBase(parts);
    path_ = urlPath(parts);
    logLine("%s\n%s\n", base_.c_str(), path_.c_str());
}

bool FileHttp::readHeader(QRNHeader& header)
{
    uint8_t probe[1];
    // An unknown length triggers a one-byte read at offset 0, only to learn the length from the
    // answer.
    if (size() == UINT64_MAX && !readURL(probe, 0, 1)) return false;
    if (size() == UINT64_MAX) {
        logFault("The server does not tell the length of %s.\n", platform::toUtf8(url_).c_str());
        return false;
    }
    return PointCloudFile::readHeader(header);
}

bool FileHttp::read(void* dst, uint64_t nodeKey, int64_t offset, int length)
{
    if (offset < 0 || length < 1 || !dst || !enabled_.load()) return false;
    BlockCache& cache = httpBlockCache();
    std::wstring key;
    if (nodeKey != 0) {
        key = BlockCache::key(url_, nodeKey);
        if (cache.lookup(key, dst, length)) return true;
    }
    if (!readURL(dst, offset, length)) return false;
    if (nodeKey != 0) cache.insert(key, dst, length);
    return true;
}

bool FileHttp::readURL(void* dst, int64_t offset, int length)
{
    try {
        // The lease ends with this scope, even on a throw, so the client always returns to the
        // pool.
        ClientPool::Lease lease = httpPoolFor(base_).claim();
        uint64_t total = UINT64_MAX;
        const bool ok = fetchRange(lease.client(), RangeRequest{base_, path_, base_, offset, length}, dst, &total);
        if (total != UINT64_MAX) size_.store(total);
        return ok;
    } catch (const std::exception& e) {
        logFailure("Request failed, error: %s\n", e.what());
        return false;
    }
}

} // namespace tarnix::remote
