#pragma once
// Test helpers for node residency: cameras, waiting for the pools, reading a
// cloud's node states and recording cache notifications.
#include "TarnixEngine.h"
#include "api/Engine.h"
#include "format/NodeCacheState.h"
#include "format/QRN.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <mutex>
#include <set>
#include <shared_mutex>
#include <vector>

namespace qrntest {

// Sets a perspective camera at `eye` looking at `target` and waits until
// its pass and every loading job it queued have run.
inline void lookAt(int window, glm::dvec3 eye, glm::dvec3 target, bool loadAll = false, double fovDegrees = 60,
                   int pixels = 1000)
{
    const glm::dmat4 view = glm::lookAt(eye, target, glm::dvec3(0, 0, 1));
    const glm::dmat4 proj = glm::perspective(glm::radians(fovDegrees), 1.0, 0.01, 10000.0);
    setCamera(window, glm::value_ptr(view), glm::value_ptr(proj), glm::value_ptr(eye), 1.0, pixels, true, loadAll);
    auto& e = tarnix::engine();
    e.writablePool.waitIdle();
    e.readOnlyPool.waitIdle();
}

// Runs `body(container)` under the registry lock.
template <class F>
auto withContainer(int id, F&& body)
{
    auto& e = tarnix::engine();
    std::shared_lock<tarnix::platform::RwLock> lock(e.registryLock);
    return body(*e.find(id)->container);
}

inline bool isLoaded(const tarnix::QRNNode& n)
{
    const tarnix::NodeCacheState* s = n.existingCacheState();
    return s && s->loaded.load();
}

// Indices of the nodes whose records are loaded.
inline std::set<uint64_t> loadedNodes(int id)
{
    return withContainer(id, [](tarnix::QRN& q) {
        std::set<uint64_t> out;
        for (auto* n : q.nodes)
            if (isLoaded(*n)) out.insert(n->index);
        return out;
    });
}

// Records every cache notification; install with registerCacheCallback.
struct CacheEvent {
    bool cached;
    uint64_t node;
    uint32_t count;
    double min[3];
};
struct CacheLog {
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<CacheEvent>& events()
    {
        static std::vector<CacheEvent> e;
        return e;
    }
    static void record(bool cached, uint64_t node, const void*, uint32_t count, double x, double y, double z)
    {
        std::lock_guard<std::mutex> lock(mutex());
        events().push_back({cached, node, count, {x, y, z}});
    }
    static std::vector<CacheEvent> take()
    {
        std::lock_guard<std::mutex> lock(mutex());
        return std::exchange(events(), {});
    }
};

} // namespace qrntest
