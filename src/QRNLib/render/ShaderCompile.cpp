/*
 * Compiles shaders and links vertex and fragment programs, printing the GL info log when a status
 * query reports failure. The ids are returned and owned either way, so a failed build still leaves
 * PlainProgram holding its objects.
 */
#include "render/ShaderCompile.h"

#include "platform/Log.h"

#include <string>

namespace tarnix {

GLuint compileShader(GLenum type, const char* source)
{
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    reportGlStatus(false, shader);
    return shader;
}

void reportGlStatus(bool isProgram, GLuint id)
{
    GLint status = GL_FALSE;
    GLint length = 0;
    if (isProgram) {
        glGetProgramiv(id, GL_LINK_STATUS, &status);
        glGetProgramiv(id, GL_INFO_LOG_LENGTH, &length);
    } else {
        glGetShaderiv(id, GL_COMPILE_STATUS, &status);
        glGetShaderiv(id, GL_INFO_LOG_LENGTH, &length);
    }
    if (status == GL_TRUE) return;
    // At least one byte is allocated, so data() is writable even when the GL reports no log
    // length.
    std::string log(static_cast<size_t>(length > 0 ? length : 1), '\0');
    GLsizei written = 0;
    if (isProgram) glGetProgramInfoLog(id, static_cast<GLsizei>(log.size()), &written, log.data());
    else glGetShaderInfoLog(id, static_cast<GLsizei>(log.size()), &written, log.data());
    // Cut to the characters actually written, which drops the terminator the GL adds.
    log.resize(static_cast<size_t>(written));
    logFault("%s\n%s\n", isProgram ? "Linking Error with Program" : "Linking Error with Shader", log.c_str());
}

void PlainProgram::build(const char* vertexSource, const char* fragmentSource)
{
    // The program is deleted before its shaders.
    program.reset();
    fragment.reset();
    vertex.reset();
    vertex.reset(compileShader(GL_VERTEX_SHADER, vertexSource));
    fragment.reset(compileShader(GL_FRAGMENT_SHADER, fragmentSource));
    program.reset(glCreateProgram());
    glAttachShader(program.get(), vertex.get());
    glAttachShader(program.get(), fragment.get());
    glLinkProgram(program.get());
    reportGlStatus(true, program.get());
}

} // namespace tarnix
