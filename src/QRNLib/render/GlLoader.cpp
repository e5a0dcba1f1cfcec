/*
 * Initialises GLEW through the engine's forwarding helpers, then checks that each OpenGL 4.5 entry
 * point the renderer calls was resolved. The answer is a single yes or no: one null pointer
 * anywhere in the list fails the whole check.
 */
#include "render/GlLoader.h"

#include "api/GlewForwarding.h"

#include <GL/glew.h>

namespace tarnix {

bool initGlLoader()
{
    // Set before the init call, so the switch is already in effect while GLEW loads the entry
    // points.
    setGlewExperimental(true);
    forwardGlewInit();
    // The 4.5 entry points the renderer calls; GLEW leaves the missing ones
    // null, and calling one would crash.
    const void* required[] = {
        reinterpret_cast<const void*>(glCreateBuffers),
        reinterpret_cast<const void*>(glNamedBufferStorage),
        reinterpret_cast<const void*>(glNamedBufferData),
        reinterpret_cast<const void*>(glMapNamedBufferRange),
        reinterpret_cast<const void*>(glCopyNamedBufferSubData),
        reinterpret_cast<const void*>(glClearNamedBufferSubData),
        reinterpret_cast<const void*>(glCreateTextures),
        reinterpret_cast<const void*>(glTextureStorage2D),
        reinterpret_cast<const void*>(glTextureParameteri),
        reinterpret_cast<const void*>(glCreateFramebuffers),
        reinterpret_cast<const void*>(glNamedFramebufferTexture),
        reinterpret_cast<const void*>(glCheckNamedFramebufferStatus),
        reinterpret_cast<const void*>(glBindTextureUnit),
        reinterpret_cast<const void*>(glCreateVertexArrays),
        reinterpret_cast<const void*>(glVertexArrayVertexBuffer),
        reinterpret_cast<const void*>(glEnableVertexArrayAttrib),
        reinterpret_cast<const void*>(glVertexArrayAttribFormat),
        reinterpret_cast<const void*>(glVertexArrayAttribBinding),
        reinterpret_cast<const void*>(glFenceSync),
        reinterpret_cast<const void*>(glClientWaitSync),
        reinterpret_cast<const void*>(glDeleteSync),
        reinterpret_cast<const void*>(glMemoryBarrier),
        reinterpret_cast<const void*>(glBindBufferBase),
        reinterpret_cast<const void*>(glCreateShader),
        reinterpret_cast<const void*>(glUniformMatrix4fv),
    };
    // Any null entry fails the check. With no current context every entry stays null, so the
    // result is false.
    for (const void* entry : required)
        if (!entry) return false;
    return true;
}

} // namespace tarnix
