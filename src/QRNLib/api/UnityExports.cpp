// The Unity native rendering-plugin entry points. Unity loads the library,
// hands it its interface registry, and issues render events on its render
// thread; each event draws one frame.
#include "TarnixEngine.h"

#include "api/Guard.h"
#include "api/UnityInterface.h"
#include "render/FrameRenderer.h"

#include <atomic>

using namespace tarnix;

namespace {

std::atomic<IUnityInterfaces*> unityInterfaces{nullptr};
std::atomic<IUnityGraphics*> unityGraphics{nullptr};

void TARNIX_UNITY_CALL onDeviceEvent(UnityGfxDeviceEventType type)
{
    if (type != kUnityGfxDeviceEventInitialize) return;
    // The engine's GL objects are made by the first frame in whatever
    // context is current then; the renderer type is only asked for.
    if (IUnityGraphics* graphics = unityGraphics.load())
        if (graphics->GetRenderer) (void)graphics->GetRenderer();
}

void TARNIX_UNITY_CALL onRenderEvent(int /*eventId*/)
{
    guardedVoid([] { frameRenderer().render(); });
}

} // namespace

extern "C" {

TARNIX_API void TARNIX_UNITY_CALL UnityPluginLoad(struct IUnityInterfaces* interfaces)
{
    unityInterfaces.store(interfaces);
    if (!interfaces || !interfaces->GetInterface) return;
    IUnityGraphics* graphics = reinterpret_cast<IUnityGraphics*>(interfaces->GetInterface(kUnityGraphicsGuid));
    unityGraphics.store(graphics);
    if (!graphics) return;
    if (graphics->RegisterDeviceEventCallback) graphics->RegisterDeviceEventCallback(&onDeviceEvent);
    onDeviceEvent(kUnityGfxDeviceEventInitialize);
}

TARNIX_API void TARNIX_UNITY_CALL UnityPluginUnload(void)
{
    IUnityGraphics* graphics = unityGraphics.load();
    if (graphics && graphics->UnregisterDeviceEventCallback) graphics->UnregisterDeviceEventCallback(&onDeviceEvent);
}

TARNIX_API TarnixRenderEvent TARNIX_UNITY_CALL GetRenderEventFunc(void)
{
    return &onRenderEvent;
}

} // extern "C"
