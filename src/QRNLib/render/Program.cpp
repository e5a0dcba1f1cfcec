/*
 * Builds shader programs from source text. The defines list holds marker-to-text pairs that
 * preprocess substitutes into each source. Each stage is compiled through compileStage, the stages
 * are linked, checkLink reports the result, and readActive fills the uniform and attribute maps.
 * setUniform then looks up locations in those maps. The GL names sit in holders that never delete,
 * so a Program can be dropped at any time without making a GL call.
 */
#include "render/Program.h"

#include "platform/Log.h"

#include <cstdio>

namespace tarnix {

Program::Program()
{
    define("HEADER", "#version 460");
}

std::string Program::marker(const std::string& name)
{
    return "/*%%" + name + "%%*/";
}

void Program::define(const std::string& name, const std::string& text)
{
    defines.emplace_back(marker(name), text);
}

std::string Program::preprocess(const std::string& source, const ShaderDefines& defines)
{
    std::string out = source;
    for (const auto& [mark, text] : defines) {
        // An empty mark would match at every position, so it is skipped.
        if (mark.empty()) continue;
        size_t at = out.find(mark, 0);
        while (at != std::string::npos) {
            out.replace(at, mark.size(), text);
            // The search resumes after the inserted text, so a text that contains its own marker
            // is not expanded again.
            at = out.find(mark, at + text.size());
        }
    }
    return out;
}

void logNumberedSource(const std::string& source)
{
    int line = 1;
    size_t start = 0;
    // The <= test also logs the empty last line of a source ending in a newline: "a\n" gives 0001:
    // a and 0002 with nothing after it.
    while (start <= source.size()) {
        const size_t end = source.find('\n', start);
        const std::string text = source.substr(start, end == std::string::npos ? std::string::npos : end - start);
        logDebug("%04d: %s\n", line++, text.c_str());
        if (end == std::string::npos) break;
        start = end + 1;
    }
    logDebug("\n");
}

// Compiles one stage and logs the compiler's log and the numbered source when there is any. On
// success the shader name is stored in out; on failure the shader is deleted and out is left as it
// was.
bool Program::compileStage(GLenum type, const std::string& source, const char* label, GlLastingName& out)
{
    const GLuint shader = glCreateShader(type);
    const GLchar* text = source.c_str();
    const GLint length = static_cast<GLint>(source.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);

    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != GL_TRUE) logError("shader compilation error for \"%s\"!\n", label);

    GLint logLength = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    // The reported length counts the terminating null, so 1 means an empty log.
    if (logLength > 1) {
        if (status == GL_TRUE) logError("shader compilation warning for \"%s\"!\n", label);
        std::string log(static_cast<size_t>(logLength), '\0');
        glGetShaderInfoLog(shader, logLength, nullptr, log.data());
        // The text is trimmed at its first null so the logged string ends where the GL's text
        // ends.
        log.resize(log.find('\0') == std::string::npos ? log.size() : log.find('\0'));
        logError("%s\n", log.c_str());
        logLine("%s\n", log.c_str());
        logNumberedSource(source);
    }
    if (status != GL_TRUE) {
        glDeleteShader(shader);
        return false;
    }
    // The holder only replaces the name; any shader it held before is not deleted.
    out.reset(shader);
    return true;
}

bool Program::checkLink()
{
    GLint status = GL_FALSE;
    glGetProgramiv(program.get(), GL_LINK_STATUS, &status);
    if (status != GL_TRUE) logError("Failed to link shaders \"%s\"\n", name.c_str());
    // The link log is read into at most 4096 bytes.
    char log[4096];
    GLsizei length = 0;
    glGetProgramInfoLog(program.get(), sizeof log, &length, log);
    if (length > 0) {
        if (status == GL_TRUE) logWarning("Warning during linking shaders \"%s\"\n", name.c_str());
        logWarning("%s\n", log);
    }
    return status == GL_TRUE;
}

// Records each active uniform, and optionally each active attribute, under its name with its size,
// type and location.
void Program::readActive(GLenum countQuery, bool attributesToo)
{
    // Longer names are cut by the GL to fit the buffer, and length counts the characters written
    // without the null.
    char buffer[1028];
    auto fill = [&](GLenum query, bool attribute) {
        GLint count = 0;
        glGetProgramiv(program.get(), query, &count);
        auto& map = attribute ? attributes : uniforms;
        for (GLint i = 0; i < count; ++i) {
            GLsizei length = 0;
            UniformInfo info;
            if (attribute)
                glGetActiveAttrib(program.get(), static_cast<GLuint>(i), sizeof buffer, &length, &info.size,
                                  &info.type, buffer);
            else
                glGetActiveUniform(program.get(), static_cast<GLuint>(i), sizeof buffer, &length, &info.size,
                                   &info.type, buffer);
            info.location = attribute ? glGetAttribLocation(program.get(), buffer)
                                      : glGetUniformLocation(program.get(), buffer);
            // The key is built from length, not from a search for the null, and an equal name
            // overwrites the earlier entry.
            map[std::string(buffer, static_cast<size_t>(length))] = info;
        }
    };
    if (attributesToo) fill(GL_ACTIVE_ATTRIBUTES, true);
    fill(countQuery, false);
}

bool Program::compile(const std::string& vertex, const std::string& geometry, const std::string& fragment)
{
    name = "KDL Shader";
    // The sources are preprocessed against a snapshot of the defines.
    const ShaderDefines copy = defines;
    const std::string vs = preprocess(vertex, copy);
    const std::string gs = geometry.empty() ? std::string() : preprocess(geometry, copy);
    const std::string fs = preprocess(fragment, copy);

    if (!compileStage(GL_VERTEX_SHADER, vs, "VertexShader", vertexShader)) {
        logError("Failed to compile vertex shader \"%s\"\n", name.c_str());
        return false;
    }
    if (!geometry.empty() && !compileStage(GL_GEOMETRY_SHADER, gs, "GeometryShader", geometryShader)) {
        logError("Failed to compile geometry shader \"%s\"\n", name.c_str());
        return false;
    }
    if (!compileStage(GL_FRAGMENT_SHADER, fs, "FragmentShader", fragmentShader)) {
        logError("Failed to compile fragment shader \"%s\"\n", name.c_str());
        return false;
    }
    // A program is created only after every stage has compiled.
    program.reset(glCreateProgram());
    glAttachShader(program.get(), vertexShader.get());
    glAttachShader(program.get(), fragmentShader.get());
    if (geometryShader) glAttachShader(program.get(), geometryShader.get());
    glLinkProgram(program.get());

    if (!checkLink()) {
        logError("Failed to link program \"%s\"\n", name.c_str());
        logDebug("Vertex\n");
        logNumberedSource(vs);
        if (!geometry.empty()) {
            logDebug("Geometry\n");
            logNumberedSource(gs);
        }
        logDebug("Fragment\n");
        logNumberedSource(fs);
        return false;
    }
    // Uniform locations are read only after a successful link.
    readActive(GL_ACTIVE_UNIFORMS, true);
    return true;
}

bool Program::compileCompute(const std::string& compute)
{
    name = "Computer Shader";
    // Pending GL errors are dropped before and between the steps.
    gl::clearErrors();
    const std::string cs = preprocess(compute, ShaderDefines(defines));
    if (!compileStage(GL_COMPUTE_SHADER, cs, "ComputeShader", computeShader)) {
        logError("Failed to compile compute shader \"%s\"\n", name.c_str());
        return false;
    }
    gl::clearErrors();
    program.reset(glCreateProgram());
    glAttachShader(program.get(), computeShader.get());
    glLinkProgram(program.get());
    gl::clearErrors();
    if (!checkLink()) {
        logError("Failed to link program \"%s\"\n", name.c_str());
        logDebug("\n");
        logDebug("Compute\n");
        logNumberedSource(cs);
        return false;
    }
    readActive(GL_ACTIVE_UNIFORMS, false);
    gl::clearErrors();
    return true;
}

// Returns null, with a warning, for a name missing from the map filled at link time.
const UniformInfo* Program::findUniform(const std::string& uniform)
{
    auto it = uniforms.find(uniform);
    if (it != uniforms.end()) return &it->second;
    logWarning("Could not find uniform \"%s\" for program \"%s\"\n", uniform.c_str(), name.c_str());
    return nullptr;
}

void Program::setUniform(const std::string& uniform, uint32_t value)
{
    // glUniform acts on the program in use, so this program must be bound first.
    if (const UniformInfo* u = findUniform(uniform)) glUniform1ui(u->location, value);
}

void Program::setUniform(const std::string& uniform, int32_t value)
{
    if (const UniformInfo* u = findUniform(uniform)) glUniform1i(u->location, value);
}

void Program::setUniform(const std::string& uniform, const glm::vec2& value)
{
    if (const UniformInfo* u = findUniform(uniform)) glUniform2fv(u->location, 1, &value.x);
}

void Program::setUniform(const std::string& uniform, const glm::vec3& value)
{
    if (const UniformInfo* u = findUniform(uniform)) glUniform3fv(u->location, 1, &value.x);
}

} // namespace tarnix
