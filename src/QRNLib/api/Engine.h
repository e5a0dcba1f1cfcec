#pragma once
// The engine-wide objects, created when the library loads: readiness, the
// registry of open clouds with its lock, and the worker pools.
#include "api/PointCloud.h"
#include "api/ThreadPool.h"
#include "platform/RwLock.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace tarnix {

class PointCloudFile;

class Engine {
public:
    Engine();
    ~Engine();

    // Worker count of the node pools: max(1, hardware threads - 1).
    static int workerCount();

    // The first open cloud with `id`; the caller holds registryLock.
    PointCloud* find(int id);
    // The node pool that serves a byte source: read-only sources (remote
    // files, second openings) get their own, larger pool.
    ThreadPool& poolFor(PointCloudFile& file);
    // Created on first use.
    ThreadPool& collisionPool();

    std::atomic<bool> engineReady{false};
    platform::RwLock registryLock;
    std::vector<std::unique_ptr<PointCloud>> cloudRegistry;
    int nextCloudId = 0;

    ThreadPool writablePool;
    ThreadPool readOnlyPool;
    ThreadPool cameraPool;
    ThreadPool indexingPool;

private:
    std::once_flag collisionOnce_;
    std::unique_ptr<ThreadPool> collisionPool_;
};

Engine& engine();

} // namespace tarnix
