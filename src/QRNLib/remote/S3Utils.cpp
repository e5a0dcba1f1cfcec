#include "remote/S3Utils.h"

#include "api/Engine.h"
#include "platform/Log.h"
#include "remote/ClientPool.h"
#include "remote/RangeRequest.h"
#include "remote/RemoteConfig.h"

#include <memory>
#include <mutex>

namespace tarnix::remote {

namespace {

ClientPool& storagePool()
{
    // Kept until the process ends (never destroyed at exit under a read).
    static ClientPool* pool = new ClientPool(storageBaseUrl(), engine().readOnlyPool.threadCount());
    return *pool;
}

} // namespace

bool S3Utils::readData(const std::string& url, void* dst, int64_t offset, int length, bool reset, uint64_t* total)
{
    ClientPool& pool = storagePool();
    if (reset) resetPool();
    try {
        const std::string base = pool.base();
        // A signed URL elsewhere than on the storage host is refused: the
        // storage clients must not be pointed at another server's paths.
        if (url.size() < base.size() || url.compare(0, base.size(), base) != 0) {
            logFault("%s is not on the storage host %s.\n", url.substr(0, url.find('?')).c_str(), base.c_str());
            return false;
        }
        if (offset < 0 || length < 1 || !dst) return false;
        ClientPool::Lease lease = pool.claim();
        const std::string origin = webOrigin();
        return fetchRange(lease.client(), RangeRequest{base, url.substr(base.size()), origin, offset, length, true},
                          dst, total);
    } catch (const std::exception& e) {
        logFailure("Request failed, error: %s\n", e.what());
        return false;
    }
}

void S3Utils::resetPool()
{
    storagePool().reset(storageBaseUrl());
}

int S3Utils::pooledClients()
{
    return storagePool().madeClients();
}

} // namespace tarnix::remote
