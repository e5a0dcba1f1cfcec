// Camera and cache exports: the selection camera, windows and the host's
// cache notification.
#include "TarnixEngine.h"

#include "api/CacheCallback.h"
#include "api/Camera.h"
#include "api/Engine.h"
#include "api/Guard.h"
#include "format/QRN.h"

#include <glm/gtc/type_ptr.hpp>

#include <shared_mutex>

using namespace tarnix;

extern "C" {

TARNIX_API void setCamera(int window, const double* view, const double* projection, const double* cameraPosition,
                          double orthoFactor, int viewportPixels, bool wait, bool loadAll)
{
    // Calls made before initEngine sets readiness, or with a null matrix or position, are dropped
    // with no result.
    if (!engine().engineReady.load() || !view || !projection || !cameraPosition) return;
    SelectionCamera camera;
    camera.window = window;
    camera.view = glm::make_mat4(view);
    camera.projection = glm::make_mat4(projection);
    camera.position = glm::make_vec3(cameraPosition);
    camera.orthoFactor = orthoFactor;
    // A zero or negative pixel count is raised to 1.
    camera.viewportPixels = viewportPixels > 0 ? viewportPixels : 1;
    guardedVoid([&] { submitCamera(camera, wait, loadAll); });
}

TARNIX_API void unregisterWindow(int window)
{
    Engine& e = engine();
    // The shared lock keeps the registry from changing while each cloud's root drops the window;
    // clouds with no container or root are skipped.
    std::shared_lock<platform::RwLock> lock(e.registryLock);
    for (auto& cloud : e.cloudRegistry)
        if (cloud->container && cloud->container->root) cloud->container->root->removeWindow(window);
}

TARNIX_API void registerCacheCallback(TarnixCacheCallback callback)
{
    // A null callback leaves the current one in place.
    registerCache(callback);
}

} // extern "C"
