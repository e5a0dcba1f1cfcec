/*
 * Keeps the last selection camera of each window under a mutex and turns each camera change into a
 * level-of-detail pass on the one-thread camera pool, keyed by window. The pass holds the registry
 * lock shared for its whole run. For each usable cloud it moves the camera and clip box into the
 * cloud's local space, fills LodParams and hands them to selectNodes with a reused node queue.
 */
#include "api/Camera.h"

#include "api/Engine.h"
#include "format/LevelOfDetail.h"
#include "format/QRN.h"
#include "render/ClipBox.h"

#include <glm/glm.hpp>

#include <map>
#include <mutex>
#include <shared_mutex>

namespace tarnix {

namespace {

std::mutex cameraMutex;
std::map<int, SelectionCamera> cameras;

// Every window's pass is keyed, window 0 included, so a camera that moves
// every frame keeps at most one pass per window queued.
uint64_t passKey(int window)
{
    // The cast through uint32_t makes every window a distinct key: window 0 gives key 1, and
    // window -1 gives 4294967295 + 1 = 4294967296.
    return static_cast<uint64_t>(static_cast<uint32_t>(window)) + 1;
}

} // namespace

SelectionCamera selectionCamera(int window)
{
    std::lock_guard<std::mutex> lock(cameraMutex);
    auto it = cameras.find(window);
    if (it != cameras.end()) return it->second;
    SelectionCamera camera;
    camera.window = window;
    return camera;
}

void submitCamera(const SelectionCamera& camera, bool wait, bool loadAll)
{
    {
        std::lock_guard<std::mutex> lock(cameraMutex);
        // The camera is stored before its pass is queued, so selectionCamera returns it even while
        // the pass is still waiting.
        cameras[camera.window] = camera;
    }
    Engine& e = engine();
    // The lambda holds its own copy of the camera, so the queued pass does not read the caller's
    // object.
    e.cameraPool.submit([camera, loadAll] { lodPass(camera, loadAll); }, passKey(camera.window));
    if (!wait) return;
    bool anyOpen;
    {
        std::shared_lock<platform::RwLock> lock(e.registryLock);
        anyOpen = !e.cloudRegistry.empty();
    }
    // With no cloud open, waiting is skipped.
    if (anyOpen) e.cameraPool.waitIdle();
}

void lodPass(const SelectionCamera& camera, bool loadAll)
{
    Engine& e = engine();
    std::shared_lock<platform::RwLock> lock(e.registryLock);
    ClipBoxState clip = clipBox().snapshot();
    // The queue lives per thread and is reused by every cloud and every pass on that thread.
    thread_local std::vector<QRNNode*> queue;
    for (auto& cloud : e.cloudRegistry) {
        if (!cloud->enabled || !cloud->container || !cloud->container->valid) continue;
        const CloudSettings settings = cloud->settings();
        const glm::dmat4 w = settings.worldTransform();
        LodParams p;
        p.window = camera.window;
        p.loadAll = loadAll;
        p.clipExempt = settings.properties.clipExempt;
        p.frustum = Frustum::fromMatrix(camera.projection * camera.view * w);
        // One clip snapshot serves every cloud; its transform is overwritten with each cloud's
        // world matrix before selectNodes reads it.
        clip.transform = w;
        p.clip = &clip;
        // The inverse world matrix puts the camera position in the cloud's local coordinates, the
        // same space as the frustum built just above.
        p.camera = glm::dvec3(glm::inverse(w) * glm::dvec4(camera.position, 1.0));
        p.orthoFactor = camera.orthoFactor;
        p.viewportPixels = camera.viewportPixels;
        p.detailPercent = static_cast<float>(settings.properties.detailPercent);
        p.opacity = settings.properties.opacity;
        p.projection00 = camera.projection[0][0];
        // A projection whose [3][3] element is exactly 1 counts as orthographic; a perspective
        // matrix has 0 there.
        p.orthographic = camera.projection[3][3] == 1.0;
        selectNodes(*cloud->container, p, queue);
        cloud->changeSettings([&](CloudSettings& s) { s.properties.loadAll = loadAll; });
    }
}

} // namespace tarnix
