// GLEW's entry points, re-exported so that a host can share the engine's
// loader. Each export forwards to the GLEW library the engine links, found
// by its shared-object name; the engine's own definitions of these names
// cannot reach it by name, since they shadow it.
#include "TarnixEngine.h"

#include "api/GlewForwarding.h"

#include <string>

#if defined(_WIN32)
#  include "platform/WindowsApi.h"
#else
#  include <dlfcn.h>
#endif

namespace {

// Returned when GLEW's init entry point cannot be found, as GLEW itself would report a missing GL
// version.
constexpr unsigned int kNoGlVersion = 1;  // GLEW_ERROR_NO_GL_VERSION

using InitFn = unsigned int (TARNIX_GLEW_CALL*)();
using NameQueryFn = unsigned char (TARNIX_GLEW_CALL*)(const char*);
using StringFn = const unsigned char* (TARNIX_GLEW_CALL*)(unsigned int);

// Entry points resolved from the GLEW library the engine links. Any of them stays null when the
// library or symbol is not found, and every forwarder checks its pointer before calling.
struct GlewLibrary {
    InitFn init = nullptr;
    NameQueryFn isSupported = nullptr;
    NameQueryFn getExtension = nullptr;
    StringFn getString = nullptr;
    StringFn getErrorString = nullptr;
    InitFn platformInit = nullptr;
    NameQueryFn platformIsSupported = nullptr;
    NameQueryFn platformGetExtension = nullptr;
    unsigned char* experimental = nullptr;
};

#if defined(_WIN32)
constexpr const char* kPlatformPrefix = "wglew";
#else
constexpr const char* kPlatformPrefix = "glxew";
#endif

const GlewLibrary& glewLibrary()
{
    // Built once on first use; every later call reads the same table, so a library loaded after
    // that first lookup is not seen.
    static const GlewLibrary library = [] {
        GlewLibrary l;
#if defined(_WIN32)
        // GetModuleHandleW finds glew32.dll only if it is already loaded and does not load it;
        // otherwise the handle is null and the table stays empty.
        HMODULE handle = GetModuleHandleW(L"glew32.dll");
        auto find = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(handle, name)); };
#else
#  if defined(TARNIX_GLEW_SONAME)
        // RTLD_NOLOAD first takes a copy already in the process without loading anything; only
        // when none is found is the library loaded.
        void* handle = dlopen(TARNIX_GLEW_SONAME, RTLD_LAZY | RTLD_NOLOAD);
        if (!handle) handle = dlopen(TARNIX_GLEW_SONAME, RTLD_LAZY);
#  else
        void* handle = dlopen("libGLEW.so", RTLD_LAZY);
#  endif
        // A handle's lookup covers that library and its dependencies only,
        // never this library's forwarders.
        auto find = [&](const char* name) { return dlsym(handle, name); };
#endif
        // Without a handle the table stays all null, and each forwarder returns its fallback.
        if (!handle) return l;
        const std::string prefix = kPlatformPrefix;
        l.init = reinterpret_cast<InitFn>(find("glewInit"));
        l.isSupported = reinterpret_cast<NameQueryFn>(find("glewIsSupported"));
        l.getExtension = reinterpret_cast<NameQueryFn>(find("glewGetExtension"));
        l.getString = reinterpret_cast<StringFn>(find("glewGetString"));
        l.getErrorString = reinterpret_cast<StringFn>(find("glewGetErrorString"));
        // The platform prefix gives wglewInit on Windows and glxewInit elsewhere.
        l.platformInit = reinterpret_cast<InitFn>(find((prefix + "Init").c_str()));
        l.platformIsSupported = reinterpret_cast<NameQueryFn>(find((prefix + "IsSupported").c_str()));
        l.platformGetExtension = reinterpret_cast<NameQueryFn>(find((prefix + "GetExtension").c_str()));
        // glewExperimental is a variable, so its symbol's address is the GLEW library's own byte,
        // which forwardGlewInit writes.
        l.experimental = static_cast<unsigned char*>(find("glewExperimental"));
        return l;
    }();
    return library;
}

} // namespace

namespace tarnix {

unsigned int forwardGlewInit()
{
    const GlewLibrary& l = glewLibrary();
    // A missing glewInit reports kNoGlVersion instead of calling through a null pointer.
    if (!l.init) return kNoGlVersion;
    // GLEW reads whichever glewExperimental the process resolved first: the
    // exported one, or its own. Both carry the host's choice.
    if (l.experimental) *l.experimental = glewExperimental;
    return l.init();
}

void setGlewExperimental(bool on)
{
    // Stores 1 or 0; forwardGlewInit copies it into GLEW's own byte at the next init.
    glewExperimental = on ? 1 : 0;
}

} // namespace tarnix

extern "C" {

// The exported byte a host sets before calling glewInit; it starts at 0.
TARNIX_API unsigned char glewExperimental = 0;

TARNIX_API unsigned int TARNIX_GLEW_CALL glewInit(void)
{
    return tarnix::forwardGlewInit();
}

TARNIX_API unsigned char TARNIX_GLEW_CALL glewIsSupported(const char* name)
{
    const GlewLibrary& l = glewLibrary();
    // A null name or a missing entry gives 0 without calling GLEW.
    return l.isSupported && name ? l.isSupported(name) : 0;
}

TARNIX_API unsigned char TARNIX_GLEW_CALL glewGetExtension(const char* name)
{
    const GlewLibrary& l = glewLibrary();
    return l.getExtension && name ? l.getExtension(name) : 0;
}

TARNIX_API const unsigned char* TARNIX_GLEW_CALL glewGetString(unsigned int name)
{
    const GlewLibrary& l = glewLibrary();
    // nullptr when the entry point was not found.
    return l.getString ? l.getString(name) : nullptr;
}

TARNIX_API const unsigned char* TARNIX_GLEW_CALL glewGetErrorString(unsigned int error)
{
    const GlewLibrary& l = glewLibrary();
    // nullptr when the entry point was not found.
    return l.getErrorString ? l.getErrorString(error) : nullptr;
}

#if defined(_WIN32)
// On Windows the wgl names are exported through TARNIX_WGL_API instead of TARNIX_API.
TARNIX_WGL_API unsigned int TARNIX_GLEW_CALL wglewInit(void)
#else
TARNIX_API unsigned int TARNIX_GLEW_CALL glxewInit(void)
#endif
{
    const GlewLibrary& l = glewLibrary();
    // A missing platform init reports kNoGlVersion, as glewInit does.
    return l.platformInit ? l.platformInit() : kNoGlVersion;
}

#if defined(_WIN32)
TARNIX_WGL_API unsigned char TARNIX_GLEW_CALL wglewIsSupported(const char* name)
#else
TARNIX_API unsigned char TARNIX_GLEW_CALL glxewIsSupported(const char* name)
#endif
{
    const GlewLibrary& l = glewLibrary();
    // A null name or a missing entry gives 0 without calling GLEW.
    return l.platformIsSupported && name ? l.platformIsSupported(name) : 0;
}

#if defined(_WIN32)
TARNIX_WGL_API unsigned char TARNIX_GLEW_CALL wglewGetExtension(const char* name)
#else
TARNIX_API unsigned char TARNIX_GLEW_CALL glxewGetExtension(const char* name)
#endif
{
    const GlewLibrary& l = glewLibrary();
    // A null name or a missing entry gives 0 without calling GLEW.
    return l.platformGetExtension && name ? l.platformGetExtension(name) : 0;
}

} // extern "C"
