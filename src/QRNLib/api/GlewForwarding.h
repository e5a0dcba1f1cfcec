#pragma once
// The engine's calls into the GLEW library it links, made without going
// through the re-exported names (which a host could interpose).

namespace tarnix {

// Copies the exported glewExperimental flag into GLEW's own and runs GLEW's
// glewInit. Returns its result, or 1 (GLEW_ERROR_NO_GL_VERSION) when the
// GLEW library cannot be reached.
unsigned int forwardGlewInit();
void setGlewExperimental(bool on);

} // namespace tarnix
