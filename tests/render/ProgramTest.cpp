// Shader programs: the marker pre-processor, compiling and linking with
// their reports, the uniform and attribute maps, and the plain path.
#include "RenderFixtures.h"

#include "platform/Log.h"
#include "render/Program.h"
#include "render/ShaderCompile.h"

#include <GL/glew.h>

#include <memory>

using namespace qrntest;
using tarnix::Program;

namespace {

// One pre-processing case: a name for the trace, the ordered defines, the source and the text
// expected back.
struct PreprocessCase {
    const char* name;
    tarnix::ShaderDefines defines;
    std::string source;
    std::string expected;
};

// Each define replaces every occurrence of its marker, one define after another in list order,
// over the text left by the defines before it. A define never rescans its own replacement, so a
// marker placed inside replacement text survives.
TEST(ProgramPreprocess, ReplacesMarkersInDefineOrder)
{
    const std::string m = Program::marker("X");
    const PreprocessCase cases[] = {
        {"no markers", {{m, "int"}}, "void main() {}\n", "void main() {}\n"},
        {"three times", {{m, "ab"}}, m + "+" + m + "+" + m, "ab+ab+ab"},
        {"text holding its own marker", {{m, "<" + m + ">"}}, m + m, "<" + m + "><" + m + ">"},
        {"later defines see earlier text", {{m, Program::marker("Y")}, {Program::marker("Y"), "y"}}, m, "y"},
        {"earlier defines miss later text", {{Program::marker("Y"), "y"}, {m, Program::marker("Y")}}, m,
         Program::marker("Y")},
        {"a duplicate never fires", {{m, "first"}, {m, "second"}}, m, "first"},
    };
    for (const PreprocessCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Program::preprocess(c.source, c.defines), c.expected);
    }
}

// A new Program holds exactly one define, the header marker, which becomes the #version 460 line.
TEST(ProgramPreprocess, StartsWithTheHeaderDefine)
{
    Program program;
    ASSERT_EQ(program.defines.size(), 1u);
    EXPECT_EQ(program.defines[0].first, "/*%%HEADER%%*/");
    EXPECT_EQ(Program::preprocess("/*%%HEADER%%*/\nvoid main() {}", program.defines), "#version 460\nvoid main() {}");
}

// Uses four uniform types (vec2, vec3, int and uint), each feeding the output so the linker keeps
// it and every setUniform overload below has a target.
const char* kVertex = R"(#version 430
in vec2 position;
uniform vec2 shift;
uniform vec3 tint;
out vec3 colour;
void main() { colour = tint; gl_Position = vec4(position + shift, 0.0, 1.0); }
)";
// The fragment stage reads colour from the vertex stage; the link-failure case below breaks this
// by declaring it vec4.
const char* kFragment = R"(#version 430
in vec3 colour;
uniform int mode;
uniform uint flags;
out vec4 result;
void main() { result = vec4(colour * float(mode) * float(flags), 1.0); }
)";

class ProgramGl : public RenderTest {};

// An empty geometry source builds a program with no geometry shader; success prints nothing, and
// the program keeps its default name.
TEST_F(ProgramGl, CompilesLinksAndMapsUniformsAndAttributes)
{
    auto program = std::make_shared<Program>();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(program->compile(kVertex, "", kFragment));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(program->name, "KDL Shader");
    EXPECT_TRUE(program->vertexShader && program->fragmentShader && !program->geometryShader);
    for (const char* name : {"shift", "tint", "mode", "flags"}) EXPECT_TRUE(program->uniforms.count(name)) << name;
    ASSERT_TRUE(program->attributes.count("position"));
    EXPECT_EQ(program->attributes["position"].type, GLenum(GL_FLOAT_VEC2));
    EXPECT_EQ(program->uniforms["tint"].type, GLenum(GL_FLOAT_VEC3));

    // The program is made current before the setUniform calls, and each value is read back through
    // the location stored in the uniform map.
    glUseProgram(program->program.get());
    program->setUniform("mode", int32_t(-3));
    program->setUniform("flags", uint32_t(7));
    program->setUniform("shift", glm::vec2(0.25f, 0.5f));
    program->setUniform("tint", glm::vec3(1, 2, 3));
    GLint mode = 0;
    GLuint flags = 0;
    float shift[2] = {}, tint[3] = {};
    glGetUniformiv(program->program.get(), program->uniforms["mode"].location, &mode);
    glGetUniformuiv(program->program.get(), program->uniforms["flags"].location, &flags);
    glGetUniformfv(program->program.get(), program->uniforms["shift"].location, shift);
    glGetUniformfv(program->program.get(), program->uniforms["tint"].location, tint);
    EXPECT_EQ(mode, -3);
    EXPECT_EQ(flags, 7u);
    EXPECT_EQ(shift[1], 0.5f);
    EXPECT_EQ(tint[2], 3.0f);

    testing::internal::CaptureStdout();
    // A name missing from the map only logs a warning that carries the program name; nothing else
    // fails.
    program->setUniform("optimisedAway", int32_t(1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[WARNING] Could not find uniform \"optimisedAway\" for program \"KDL Shader\"\n");
    glUseProgram(0);

    // Dropping the Program deletes none of its GL objects: they live as long
    // as the context, so a Program dropped after the host made a new context
    // cannot delete that context's objects by name.
    const GLuint name = program->program.get(), vertex = program->vertexShader.get();
    program.reset();
    EXPECT_TRUE(glIsProgram(name));
    EXPECT_TRUE(glIsShader(vertex));
    // The test deletes both objects itself.
    glDeleteProgram(name);
    glDeleteShader(vertex);
}

TEST_F(ProgramGl, ACompileWarningIsReportedAndTheProgramStillBuilds)
{
    const std::string fragment = std::string(kFragment).insert(13, "#extension GL_TARNIX_nothing : warn\n");
    Program program;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(program.compile(kVertex, "", fragment));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[ERROR] shader compilation warning for \"FragmentShader\"!\n"), std::string::npos) << out;
    // The warning is logged under the error prefix, and the source is listed with four-digit line
    // numbers.
    EXPECT_NE(out.find("[DEBUG] 0001: #version 430\n[DEBUG] 0002: #extension GL_TARNIX_nothing : warn\n"),
              std::string::npos);
    // The log is printed twice: through the error log and plainly.
    const size_t first = out.find("GL_TARNIX_nothing' unsupported");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("GL_TARNIX_nothing' unsupported", first + 1), std::string::npos);
}

// Every string in present must appear in the captured output, and none in absent may.
struct FailureCase {
    const char* name;
    std::string vertex, geometry, fragment;
    std::vector<std::string> present, absent;
};

// A fragment that fails to compile stops before any link message. A link failure lists the stages
// the program has, with no Geometry entry when none was given.
TEST_F(ProgramGl, FailuresAreReportedWithTheirListings)
{
    const std::string badFragment = "#version 430\nout vec4 result;\nvoid main() { result = nonsense; }\n";
    // Declares colour as vec4 where the vertex stage outputs vec3, so both stages compile but the
    // link fails.
    const std::string mismatched = "#version 430\nin vec4 colour;\nout vec4 result;\nvoid main() { result = colour; }\n";
    const FailureCase cases[] = {
        {"fragment compile", kVertex, "", badFragment,
         {"[ERROR] shader compilation error for \"FragmentShader\"!\n",
          "[ERROR] Failed to compile fragment shader \"KDL Shader\"\n"},
         {"Failed to link"}},
        {"link without a geometry stage", kVertex, "", mismatched,
         {"[ERROR] Failed to link shaders \"KDL Shader\"\n", "[ERROR] Failed to link program \"KDL Shader\"\n",
          "[DEBUG] Vertex\n", "[DEBUG] Fragment\n"},
         {"[DEBUG] Geometry\n"}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Program program;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(program.compile(c.vertex, c.geometry, c.fragment));
        const std::string out = testing::internal::GetCapturedStdout();
        for (const auto& text : c.present) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
        for (const auto& text : c.absent) EXPECT_EQ(out.find(text), std::string::npos) << text;
    }
}

// compileCompute fills the uniform map from the compute stage, leaves the attribute map empty, and
// reports a failed compile under the name as it stands.
TEST_F(ProgramGl, ComputePrograms)
{
    Program program;
    const char* source = "#version 430\nlayout(local_size_x = 1) in;\nuniform uint count;\n"
                         "layout(std430, binding = 0) buffer Out { uint value[]; };\n"
                         "void main() { value[0] = count; }\n";
    ASSERT_TRUE(program.compileCompute(source));
    EXPECT_EQ(program.name, "Computer Shader");
    EXPECT_TRUE(program.uniforms.count("count"));
    EXPECT_TRUE(program.attributes.empty());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(program.compileCompute("#version 430\nlayout(local_size_x = 1) in;\nvoid main() { x = 1; }\n"));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Failed to compile compute shader \"Computer Shader\""),
              std::string::npos);
}

// PlainProgram prints nothing on success. compileShader on bad source still returns a non-zero
// shader name, and its report starts with the text checked here.
TEST_F(ProgramGl, ThePlainPathPrintsOnlyFailures)
{
    testing::internal::CaptureStdout();
    tarnix::PlainProgram good;
    good.build(kVertex, kFragment);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    const GLuint shader = tarnix::compileShader(GL_FRAGMENT_SHADER, "#version 430\nvoid main() { oops; }\n");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(shader, 0u);
    // rfind(..., 0) == 0 checks that the output starts with that text.
    EXPECT_EQ(out.rfind("Linking Error with Shader\n", 0), 0u) << out;
    glDeleteShader(shader);
}

// Each level adds its prefix and applies the format arguments; a 5000-character message comes out
// as the prefix plus its first 4095 characters, with no newline.
TEST(Log, PrefixesAndCutsLongMessages)
{
    testing::internal::CaptureStdout();
    tarnix::logDebug("a%d\n", 1);
    tarnix::logWarning("b\n");
    tarnix::logError("c%s", "\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[DEBUG] a1\n[WARNING] b\n[ERROR] c\n");
    testing::internal::CaptureStdout();
    tarnix::logError("%s", std::string(5000, 'x').c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] " + std::string(4095, 'x'));
}

} // namespace
