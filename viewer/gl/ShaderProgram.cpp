/*
 * Compiles the two stages and links them; the vertex array and both buffers are created even when
 * that fails, so setQuad and the destructor work in either case. A failed program leaves program_
 * at 0, and then uniform returns -1 and draw returns at once. indexCount_ starts at 0, so a draw
 * before setQuad draws no triangles.
 */
#include "gl/ShaderProgram.h"

#include <cstdio>

namespace viewer {
namespace {

GLuint compileStage(const char* name, GLenum stage, const char* source)
{
    GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // The zeroed buffer and the length of size minus 1 keep the log terminated.
        char log[2048] = {};
        glGetShaderInfoLog(shader, sizeof(log) - 1, nullptr, log);
        std::fprintf(stderr, "%s: the %s stage does not compile:\n%s\n", name,
                     stage == GL_VERTEX_SHADER ? "vertex" : "fragment", log);
        // Returning 0 tells the constructor to skip linking.
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

} // namespace

ShaderProgram::ShaderProgram(const char* name, const char* vertex, const char* fragment)
{
    const GLuint vs = compileStage(name, GL_VERTEX_SHADER, vertex);
    const GLuint fs = compileStage(name, GL_FRAGMENT_SHADER, fragment);
    // Linking is tried only when both stages compiled.
    if (vs && fs) {
        program_ = glCreateProgram();
        glAttachShader(program_, vs);
        glAttachShader(program_, fs);
        glLinkProgram(program_);
        GLint ok = 0;
        glGetProgramiv(program_, GL_LINK_STATUS, &ok);
        if (!ok) {
            char log[2048] = {};
            glGetProgramInfoLog(program_, sizeof(log) - 1, nullptr, log);
            std::fprintf(stderr, "%s: the program does not link:\n%s\n", name, log);
            glDeleteProgram(program_);
            program_ = 0;
        }
    }
    // After the link the program holds the stages it needs, so the shader objects are released
    // here.
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vertices_);
    glGenBuffers(1, &indices_);
}

ShaderProgram::~ShaderProgram()
{
    if (program_) glDeleteProgram(program_);
    glDeleteBuffers(1, &vertices_);
    glDeleteBuffers(1, &indices_);
    glDeleteVertexArrays(1, &vao_);
}

void ShaderProgram::setQuad(const std::vector<float>& positions, int components, const std::vector<unsigned>& indices)
{
    GLint previous = 0;
    // The caller's vertex-array binding is saved and restored. The element buffer binding is
    // recorded in vao_ itself, which is what draw relies on.
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previous);
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vertices_);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(positions.size() * sizeof(float)), positions.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices_);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(unsigned)), indices.data(),
                 GL_STATIC_DRAW);
    indexCount_ = static_cast<GLsizei>(indices.size());
    // Without a linked program there is no attribute to point at. A location of -1 means the
    // shader has no active "position".
    if (program_) {
        const GLint location = glGetAttribLocation(program_, "position");
        if (location >= 0) {
            glEnableVertexAttribArray(static_cast<GLuint>(location));
            // A stride of 0 means the vertices are tightly packed with components floats each: 3
            // for the grid, 2 for the logo.
            glVertexAttribPointer(static_cast<GLuint>(location), components, GL_FLOAT, GL_FALSE, 0, nullptr);
        }
    }
    glBindVertexArray(static_cast<GLuint>(previous));
}

GLint ShaderProgram::uniform(const char* name) const
{
    // OpenGL ignores uniform calls given location -1, so callers need no check of their own.
    return program_ ? glGetUniformLocation(program_, name) : -1;
}

void ShaderProgram::draw()
{
    // Uses whatever program is current; the callers in Overlays select it with glUseProgram first.
    if (!program_) return;
    GLint previousVao = 0;
    // Saves the current vertex-array binding and restores it after the draw, as setQuad does.
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousVao);
    glBindVertexArray(vao_);
    glDrawElements(GL_TRIANGLES, indexCount_, GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(static_cast<GLuint>(previousVao));
}

} // namespace viewer
