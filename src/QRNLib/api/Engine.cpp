#include "api/Engine.h"

#include "format/PointCloudFile.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace tarnix {

int Engine::workerCount()
{
    // TARNIX_WORKERS sets the worker threads (1 to 256); by default one
    // fewer than the processor's threads, so the host's thread keeps a core.
    static const int count = [] {
        if (const char* text = std::getenv("TARNIX_WORKERS")) {
            char* end = nullptr;
            const long n = std::strtol(text, &end, 10);
            if (end != text && *end == '\0' && n >= 1 && n <= 256) return static_cast<int>(n);
        }
        const int hw = static_cast<int>(std::thread::hardware_concurrency());
        return std::max(1, hw - 1);
    }();
    return count;
}

Engine::Engine()
    : writablePool(workerCount()), readOnlyPool(4 * workerCount()), cameraPool(1), indexingPool(1)
{
}

Engine::~Engine()
{
    // Workers go first, so no job outlives the registry it reads.
    if (collisionPool_) collisionPool_.reset();
    cameraPool.setAccepting(false);
    cameraPool.discardQueued();
    cameraPool.stop();
    writablePool.setAccepting(false);
    writablePool.discardQueued();
    writablePool.stop();
    readOnlyPool.setAccepting(false);
    readOnlyPool.discardQueued();
    readOnlyPool.stop();
    indexingPool.setAccepting(false);
    indexingPool.discardQueued();
    indexingPool.stop();
}

PointCloud* Engine::find(int id)
{
    for (auto& cloud : cloudRegistry)
        if (cloud->id == id) return cloud.get();
    return nullptr;
}

ThreadPool& Engine::poolFor(PointCloudFile& file)
{
    return file.isReadOnly() ? readOnlyPool : writablePool;
}

ThreadPool& Engine::collisionPool()
{
    std::call_once(collisionOnce_, [this] { collisionPool_ = std::make_unique<ThreadPool>(workerCount()); });
    return *collisionPool_;
}

Engine& engine()
{
    static Engine instance;
    return instance;
}

namespace {
// The pools and their threads exist from the moment the library is loaded.
[[maybe_unused]] const bool kCreatedAtLoad = (engine(), true);
} // namespace

} // namespace tarnix
