#include "render/GlContext.h"

#if defined(_WIN32)
#  include "platform/WindowsApi.h"
#else
#  include <GL/glx.h>
#  include <dlfcn.h>
#endif

namespace tarnix {

const void* currentGlContext()
{
#if defined(_WIN32)
    return wglGetCurrentContext();
#else
    if (const void* context = glXGetCurrentContext()) return context;
    // A host on EGL has loaded libEGL itself; ask it when it is there.
    using EglGetCurrentContext = void* (*)();
    const auto eglCurrent =
        reinterpret_cast<EglGetCurrentContext>(dlsym(RTLD_DEFAULT, "eglGetCurrentContext"));
    return eglCurrent ? eglCurrent() : nullptr;
#endif
}

} // namespace tarnix
