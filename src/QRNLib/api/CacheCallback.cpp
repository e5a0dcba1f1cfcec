/*
 * Keeps the host's cache callback in an atomic function pointer, which starts at a default that
 * only sets cachePending. Each notification calls whichever callback is current and splits the
 * minimum corner into three doubles.
 */
#include "api/CacheCallback.h"

namespace tarnix {

std::atomic<bool> cachePending{false};

namespace {

void defaultCacheCallback(bool, uint64_t, const void*, uint32_t, double, double, double)
{
    cachePending.store(true);
}

std::atomic<CacheCallback> currentCallback{&defaultCacheCallback};

} // namespace

void registerCache(CacheCallback callback)
{
    if (callback) currentCallback.store(callback);
}

void notifyCache(bool cached, uint64_t nodeIndex, const void* data, uint32_t pointCount, const double* minimum)
{
    currentCallback.load()(cached, nodeIndex, data, pointCount, minimum[0], minimum[1], minimum[2]);
}

} // namespace tarnix
