// Engine start and stop, and opening and closing clouds.
#include "TarnixEngine.h"

#include "api/Engine.h"
#include "api/Guard.h"
#include "api/Registry.h"
#include "format/PointCloudFile.h"
#include "remote/CirrupaUpload.h"
#include "render/SplatRenderer.h"

#include <mutex>
#include <shared_mutex>

using namespace tarnix;

extern "C" {

TARNIX_API int initEngine(void)
{
    // Always returns 1. Readiness is set only after the splat renderer is installed, so setCamera
    // ignores calls until then.
    installSplatRenderer();
    engine().engineReady = true;
    return 1;
}

TARNIX_API void reset(void)
{
    // The upload is aborted and awaited before clouds close; each step has its own guard, so a
    // failed abort still lets the clouds close.
    guardedVoid([] { remote::CirrupaUpload::instance().abortAndWait(); });
    guardedVoid([] { closeAllClouds(); });
}

TARNIX_API void shutdownEngine(void)
{
    Engine& e = engine();
    // Readiness is cleared first, so setCamera stops queueing passes while teardown runs.
    e.engineReady = false;
    reset();
    guardedVoid([&] {
        // Only the writable and read-only pools are stopped here; Engine's destructor stops every
        // pool again when the library unloads.
        e.writablePool.stop();
        e.readOnlyPool.stop();
        splatRenderer().release();
    });
}

TARNIX_API int loadPointCloudFile(const wchar_t* path)
{
    if (!path) return -1;
    return guarded(-1, [&] { return openLocalCloud(path); });
}

TARNIX_API void closePointCloud(int cloudId)
{
    guardedVoid([&] { closeCloud(cloudId); });
}

TARNIX_API void setEnabled(int cloudId, bool enabled)
{
    Engine& e = engine();
    std::shared_lock<platform::RwLock> lock(e.registryLock);
    // find requires registryLock, held shared here. The flag is set both on the registry entry and
    // on its file.
    if (PointCloud* cloud = e.find(cloudId)) {
        cloud->enabled = enabled;
        cloud->file->setEnabled(enabled);
    }
}

} // extern "C"
