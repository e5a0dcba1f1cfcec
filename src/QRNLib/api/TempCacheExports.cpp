// The temporary point cache: the thin exported layer over the engine's one
// cache.
#include "TarnixEngine.h"

#include "api/Guard.h"
#include "build/TempCache.h"
#include "platform/Text.h"

using tarnix::build::TempCache;

extern "C" {

TARNIX_API int createTempCache(const wchar_t* path)
{
    // A null or empty path returns 0 without touching the cache.
    if (!path || !*path) return 0;
    return tarnix::guarded(0, [&] { return TempCache::instance().create(tarnix::platform::toUtf8(path)); });
}

// Returns false both when the cache refuses the points and when add throws.
TARNIX_API bool addCachePoints(const double* xyz, const uint8_t* attributes, int count)
{
    return tarnix::guarded(false, [&] { return TempCache::instance().add(xyz, attributes, count); });
}

TARNIX_API int64_t getCacheCount(void)
{
    return TempCache::instance().count();
}

TARNIX_API void getCacheBoundingBox(double out[6])
{
    // With a null out nothing is written; otherwise the cache fills the six doubles.
    if (out) TempCache::instance().boundingBox(out);
}

TARNIX_API void rewindCache(void)
{
    tarnix::guardedVoid([] { TempCache::instance().rewind(); });
}

// batch, from and to pass through unchanged; the result is the cache's own count, or 0 when the
// transfer throws.
TARNIX_API int transferCachePoints(int batch, const double from[3], const double to[3])
{
    return tarnix::guarded(0, [&] { return TempCache::instance().transferToBuild(batch, from, to); });
}

TARNIX_API bool closeTempCache(void)
{
    // Returns false when closing fails or throws.
    return tarnix::guarded(false, [] { return TempCache::instance().close(); });
}

} // extern "C"
