#pragma once
// A shader program built from source text: a small pre-processor that
// replaces markers (/*%%NAME%%*/) by define texts, compilation of vertex,
// optional geometry and fragment stages or of one compute stage, linking,
// and the program's active uniforms and attributes by name. Owned through a
// shared pointer (make with std::make_shared); used on the render thread
// only, after the GL loader has been initialised. Its GL objects live as
// long as their context: destroying a Program deletes none of them, so a
// Program dropped after the host made a new context cannot delete objects
// of that context by name.
#include "render/GlObjects.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnix {

struct UniformInfo {
    GLint size = 0;     // array size as the GL reports it
    GLenum type = 0;    // GL type code
    GLint location = -1;
};

using ShaderDefines = std::vector<std::pair<std::string, std::string>>;

class Program {
public:
    // Starts with one define: HEADER -> "#version 460".
    Program();

    // Appends a replacement: every /*%%name%%*/ in the sources becomes `text`.
    void define(const std::string& name, const std::string& text);
    // A graphics program; an empty geometry source means no geometry stage.
    // False, with the reasons logged, when a stage or the link fails.
    bool compile(const std::string& vertex, const std::string& geometry, const std::string& fragment);
    bool compileCompute(const std::string& compute);
    // The link status of `program`, with its log reported.
    bool checkLink();

    // Sets a uniform of the bound program by name; a name the program does
    // not have is reported as a warning and nothing is set.
    void setUniform(const std::string& uniform, uint32_t value);
    void setUniform(const std::string& uniform, int32_t value);
    void setUniform(const std::string& uniform, const glm::vec2& value);
    void setUniform(const std::string& uniform, const glm::vec3& value);

    // The source with every define applied in order (each searched from the
    // start; text inserted by one define is searched by the later ones).
    static std::string preprocess(const std::string& source, const ShaderDefines& defines);
    // /*%%name%%*/
    static std::string marker(const std::string& name);

    GlLastingName program;
    GlLastingName vertexShader;
    GlLastingName geometryShader;
    GlLastingName fragmentShader;
    GlLastingName computeShader;
    std::unordered_map<std::string, UniformInfo> uniforms;
    std::unordered_map<std::string, UniformInfo> attributes;
    ShaderDefines defines;
    std::string name;

private:
    bool compileStage(GLenum type, const std::string& source, const char* label, GlLastingName& out);
    const UniformInfo* findUniform(const std::string& uniform);
    void readActive(GLenum countQuery, bool attributesToo);
};

// Logs a source line by line, numbered from 1, at debug level.
void logNumberedSource(const std::string& source);

} // namespace tarnix
