/*
 * Resolves a QRN file's name to a URL at open, then serves byte ranges of it from the storage
 * block cache or over HTTP through S3Utils. read consults the cache only for nonzero node keys and
 * stores in size_ any length the server reports; readHeader depends on that length.
 */
#include "remote/FileS3.h"

#include "platform/Log.h"
#include "platform/Text.h"
#include "remote/BlockCache.h"
#include "remote/CirrupaSession.h"
#include "remote/RemoteConfig.h"
#include "remote/S3Utils.h"

namespace tarnix::remote {

void FileS3::open(const std::wstring& path, bool writable, uint64_t size)
{
    name_ = path;
    cacheName_ = path;
    const std::string text = platform::toUtf8(path);
    const std::string storage = storageBaseUrl();
    // The empty check keeps an unset storage base from matching every name, since any string
    // starts with the empty string.
    if (text.rfind("https://", 0) == 0 || (!storage.empty() && text.rfind(storage, 0) == 0)) {
        url_ = text;
        return;
    }
    CirrupaSession& session = CirrupaSession::instance();
    cacheName_ = platform::toWide(session.userFolder() + "/") + path;
    url_ = session.signedUrl(text);
    if (url_.empty()) logFault("No signed URL for %s (not logged in, or unknown to the service).\n", text.c_str());
}

bool FileS3::readHeader(QRNHeader& header)
{
    uint8_t probe[1];
    // Node key 0 skips the cache, so this one-byte read of offset 0 always reaches the server and
    // fills size_ when no earlier read has.
    if (size() == UINT64_MAX && !read(probe, 0, 0, 1)) return false;
    if (size() == UINT64_MAX) {
        logFault("The server does not tell the length of %s.\n", platform::toUtf8(name_).c_str());
        return false;
    }
    return PointCloudFile::readHeader(header);
}

bool FileS3::read(void* dst, uint64_t nodeKey, int64_t offset, int length)
{
    if (offset < 0 || length < 1 || !dst || !enabled_.load() || url_.empty()) return false;
    BlockCache& cache = storageBlockCache();
    std::wstring key;
    if (nodeKey != 0) {
        key = BlockCache::key(cacheName_, nodeKey);
        if (cache.lookup(key, dst, length)) return true;
    }
    uint64_t total = UINT64_MAX;
    if (!S3Utils::readData(url_, dst, offset, length, false, &total)) return false;
    if (total != UINT64_MAX) size_.store(total);
    if (nodeKey != 0) cache.insert(key, dst, length);
    return true;
}

} // namespace tarnix::remote
