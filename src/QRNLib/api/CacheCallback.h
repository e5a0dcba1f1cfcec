#pragma once
// The host's notification of node data entering and leaving the cache. Until
// a host registers its own, the default raises `cachePending`, which tells
// the splat renderer that node data changed.
#include <atomic>
#include <cstdint>

namespace tarnix {

using CacheCallback = void (*)(bool cached, uint64_t nodeIndex, const void* data, uint32_t pointCount, double minX,
                               double minY, double minZ);

extern std::atomic<bool> cachePending;

// A null callback leaves the current one in place.
void registerCache(CacheCallback callback);
// Calls the current callback.
void notifyCache(bool cached, uint64_t nodeIndex, const void* data, uint32_t pointCount, const double* minimum);

} // namespace tarnix
