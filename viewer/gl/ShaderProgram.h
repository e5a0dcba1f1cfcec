#pragma once
// A GLSL program from a vertex and a fragment source, with a quad's vertex
// and index buffers; failures are reported on standard error and leave the
// program unusable (draws then do nothing).
#include <GL/glew.h>

#include <string>
#include <vector>

namespace viewer {

class ShaderProgram {
public:
    ShaderProgram(const char* name, const char* vertex, const char* fragment);
    ~ShaderProgram();
    ShaderProgram(const ShaderProgram&) = delete;
    ShaderProgram& operator=(const ShaderProgram&) = delete;

    // The "position" attribute (components floats per vertex) and the
    // "indices" of the triangles.
    void setQuad(const std::vector<float>& positions, int components, const std::vector<unsigned>& indices);
    bool valid() const { return program_ != 0; }
    GLint uniform(const char* name) const;
    // Binds the program and draws the indexed triangles.
    void draw();
    GLuint id() const { return program_; }

private:
    GLuint program_ = 0;
    GLuint vao_ = 0, vertices_ = 0, indices_ = 0;
    GLsizei indexCount_ = 0;
};

} // namespace viewer
