#pragma once
// Which OpenGL context is current on the calling thread, as an opaque
// identity (null when none can be told): the renderer compares it to tell a
// host that recreated its context from one that only asks for a rebuild.

namespace tarnix {

const void* currentGlContext();

} // namespace tarnix
