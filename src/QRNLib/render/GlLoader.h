#pragma once
// The GL function loader of the engine: GLEW, initialised for the context
// current on the calling thread with experimental extensions enabled.

namespace tarnix {

// Initialises the loader that the engine's GL calls go through and checks
// that the OpenGL 4.5 entry points the engine uses are there. False when
// they are not (the context is too old or no context is current).
bool initGlLoader();

} // namespace tarnix
