#pragma once
// The plain compile-and-report path of the point renderer's fixed programs:
// failures are printed and the caller goes on with whatever object resulted.
#include "render/GlObjects.h"

namespace tarnix {

// Creates and compiles a shader from NUL-terminated source; the id is
// returned whatever the result, after reportGlStatus.
GLuint compileShader(GLenum type, const char* source);
// Prints "Linking Error with Shader" or "Linking Error with Program" and the
// info log when the compile (shader) or link (program) status is false.
void reportGlStatus(bool isProgram, GLuint id);

// A program of a vertex and a fragment shader built through the plain path.
struct PlainProgram {
    GlShader vertex;
    GlShader fragment;
    GlProgram program;

    // Deletes the old objects, then compiles and links the new ones.
    void build(const char* vertexSource, const char* fragmentSource);
    void abandon()
    {
        program.abandon();
        fragment.abandon();
        vertex.abandon();
    }
    GLuint get() const { return program.get(); }
};

} // namespace tarnix
