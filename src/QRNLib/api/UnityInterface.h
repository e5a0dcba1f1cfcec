#pragma once
// The few pieces of Unity's native plugin interface the engine uses, laid
// out as Unity passes them: the interface registry (IUnityInterfaces, whose
// first member looks an interface up by its 128-bit identifier) and the
// graphics interface (IUnityGraphics: renderer type, and registration of the
// device-event callback). Only the members the engine calls are named; the
// layouts match the host's tables up to them.
#include "TarnixEngine.h"

extern "C" {

struct UnityInterfaceGUID {
    unsigned long long m_GUIDHigh;
    unsigned long long m_GUIDLow;
};

struct IUnityInterface;

struct IUnityInterfaces {
    IUnityInterface*(TARNIX_UNITY_CALL* GetInterface)(UnityInterfaceGUID guid);
    void(TARNIX_UNITY_CALL* RegisterInterface)(UnityInterfaceGUID guid, IUnityInterface* ptr);
    IUnityInterface*(TARNIX_UNITY_CALL* GetInterfaceSplit)(unsigned long long guidHigh, unsigned long long guidLow);
    void(TARNIX_UNITY_CALL* RegisterInterfaceSplit)(unsigned long long guidHigh, unsigned long long guidLow,
                                                    IUnityInterface* ptr);
};

enum UnityGfxDeviceEventType {
    kUnityGfxDeviceEventInitialize = 0,
    kUnityGfxDeviceEventShutdown = 1,
    kUnityGfxDeviceEventBeforeReset = 2,
    kUnityGfxDeviceEventAfterReset = 3,
};

typedef void(TARNIX_UNITY_CALL* IUnityGraphicsDeviceEventCallback)(UnityGfxDeviceEventType eventType);

struct IUnityGraphics {
    int(TARNIX_UNITY_CALL* GetRenderer)();  // UnityGfxRenderer
    void(TARNIX_UNITY_CALL* RegisterDeviceEventCallback)(IUnityGraphicsDeviceEventCallback callback);
    void(TARNIX_UNITY_CALL* UnregisterDeviceEventCallback)(IUnityGraphicsDeviceEventCallback callback);
    int(TARNIX_UNITY_CALL* ReserveEventIDRange)(int count);
};

} // extern "C"

// The public identifier of IUnityGraphics.
inline constexpr UnityInterfaceGUID kUnityGraphicsGuid{0x7CBA0A9CA4DDB544ULL, 0x8C5AD4926EB17B11ULL};
