/*
 * Provides the process-wide OpenGL context, extra contexts, an offscreen framebuffer with
 * read-back, and a camera-driven render call for the rendering tests. GlContext::shared builds one
 * context lazily. Its constructor sets environment defaults, starts GLFW with retries, opens a
 * hidden window and loads GL entry points through GLEW, then records either the GL version or the
 * failure reason in the description. ExtraContext and renderView call shared() first, so GLFW is
 * initialised before they create windows or draw. HostFramebuffer uses direct-state-access calls,
 * which need a 4.5 context, and renderView sets both engine cameras through prepareView before
 * drawing into it.
 */
#include "GlHarness.h"

#include "TarnixEngine.h"
#include "api/Engine.h"
#include "render/VRAMPool.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace qrntest {

GlContext& GlContext::shared()
{
    // A function-local static, so the constructor runs once per process, on the first caller's
    // thread, and leaves its context current there.
    static GlContext context;
    return context;
}

namespace {

// A hidden window with a 4.6 core context, or 4.5 when 4.6 is not offered.
GLFWwindow* createWindow()
{
    // Minor version 6 is tried before 5, and the hints are reset on each pass so nothing from the
    // earlier attempt carries over. Returns null when neither version gives a window.
    for (int minor : {6, 5}) {
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, minor);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
        if (GLFWwindow* window = glfwCreateWindow(64, 64, "tarnix tests", nullptr, nullptr)) return window;
    }
    return nullptr;
}

// Holds the text of the latest GLFW error, set by rememberGlfwError, so that failure descriptions
// can quote it.
std::string lastGlfwError;

void rememberGlfwError(int code, const char* text)
{
    lastGlfwError = std::to_string(code) + ": " + (text ? text : "");
}

// Retries `attempt` for up to ten seconds: a display that has just been
// started (xvfb-run, with many test processes connecting at once) may
// refuse a connection for a moment.
template <class F>
auto retried(F&& attempt)
{
    // Allows about a hundred attempts, 100 ms apart. The last result is returned even when falsy,
    // so callers must still check it. Any result testable as bool works, here bool and a window
    // pointer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        auto result = attempt();
        if (result || std::chrono::steady_clock::now() >= deadline) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace

void GlContext::makeCurrent() const
{
    glfwMakeContextCurrent(static_cast<GLFWwindow*>(window_));
}

ExtraContext::ExtraContext()
{
    // Makes sure GLFW has been initialised by the shared context before this window is created.
    // The new context shares no objects with the shared one.
    GlContext::shared();
    GLFWwindow* window = createWindow();
    window_ = window;
    if (window) glfwMakeContextCurrent(window);
}

ExtraContext::~ExtraContext()
{
    if (window_) glfwDestroyWindow(static_cast<GLFWwindow*>(window_));
}

void ExtraContext::makeCurrent() const
{
    glfwMakeContextCurrent(static_cast<GLFWwindow*>(window_));
}

GlContext::GlContext()
{
    // The last argument 0 keeps any value already in the environment, so a cap set by the caller
    // wins over kTestPoolMiB.
    setenv(tarnix::VRAMPool::kCapVariable, kTestPoolMiB, 0);
    // Mesa's on-disk shader cache would hide the compile logs the tests
    // read, and the tests have no business filling the user's cache.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    // Installed before glfwInit so that errors raised during initialisation are captured too.
    glfwSetErrorCallback(&rememberGlfwError);
    if (!retried([] { return glfwInit() == GLFW_TRUE; })) {
        description_ = "glfwInit failed (no display?): " + lastGlfwError;
        return;
    }
    GLFWwindow* window = retried([] { return createWindow(); });
    if (!window) {
        description_ = "no OpenGL 4.5 core context: " + lastGlfwError;
        return;
    }
    window_ = window;
    glfwMakeContextCurrent(window);
    // The engine's re-exported loader, as a host would use it.
    glewExperimental = GL_TRUE;
    const GLenum status = glewInit();
    // glCreateBuffers is a 4.5 direct-state-access entry point. A null pointer means the calls
    // HostFramebuffer relies on are missing, even when GLEW reported success.
    if (status != GLEW_OK || !glCreateBuffers) {
        description_ = "glewInit failed";
        return;
    }
    // Only full success replaces the description with the version string and sets ok_. Every early
    // return leaves ok_ false.
    description_ = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ok_ = true;
}

bool Image::same(int x, int y, const uint8_t expected[3], int tolerance) const
{
    // Compares only the three colour channels, each within `tolerance`: with tolerance 2, a
    // channel of 100 matches 98 to 102.
    const uint8_t* p = at(x, y);
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(p[c]) - int(expected[c])) > tolerance) return false;
    return true;
}

size_t Image::countDifferent(const uint8_t background[3]) const
{
    size_t n = 0;
    // Uses the default tolerance of 0, so a pixel with any channel off by one counts as different.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) n += same(x, y, background) ? 0 : 1;
    return n;
}

HostFramebuffer::HostFramebuffer(int width, int height) : width_(width), height_(height)
{
    // Colour and depth are single-level immutable textures of the given size, attached to one
    // framebuffer object.
    glCreateTextures(GL_TEXTURE_2D, 1, &colour_);
    glTextureStorage2D(colour_, 1, GL_RGBA8, width, height);
    glCreateTextures(GL_TEXTURE_2D, 1, &depth_);
    glTextureStorage2D(depth_, 1, GL_DEPTH_COMPONENT24, width, height);
    glCreateFramebuffers(1, &framebuffer_);
    glNamedFramebufferTexture(framebuffer_, GL_COLOR_ATTACHMENT0, colour_, 0);
    glNamedFramebufferTexture(framebuffer_, GL_DEPTH_ATTACHMENT, depth_, 0);
}

HostFramebuffer::~HostFramebuffer()
{
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteTextures(1, &depth_);
    glDeleteTextures(1, &colour_);
}

void HostFramebuffer::bind() const
{
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glViewport(0, 0, width_, height_);
}

// Clears through the framebuffer name, so it works whatever framebuffer is currently bound.
void HostFramebuffer::clear(const uint8_t rgba[4]) const
{
    const float colour[4] = {rgba[0] / 255.0f, rgba[1] / 255.0f, rgba[2] / 255.0f, rgba[3] / 255.0f};
    const float depth = 1.0f;
    glClearNamedFramebufferfv(framebuffer_, GL_COLOR, 0, colour);
    glClearNamedFramebufferfv(framebuffer_, GL_DEPTH, 0, &depth);
}

Image HostFramebuffer::read() const
{
    Image image;
    image.width = width_;
    image.height = height_;
    std::vector<uint8_t> bottomUp(static_cast<size_t>(width_) * height_ * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    // Rows are read tightly packed, so the read fills exactly width*height*4 bytes of the vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    image.rgba.resize(bottomUp.size());
    const size_t row = static_cast<size_t>(width_) * 4;
    // glReadPixels returns the bottom row first. Copying row y from row height-1-y puts the top
    // row first, as Image expects: with height 64, output row 0 comes from source row 63.
    for (int y = 0; y < height_; ++y)
        std::memcpy(image.rgba.data() + row * y, bottomUp.data() + row * (height_ - 1 - y), row);
    return image;
}

std::vector<float> HostFramebuffer::readDepth() const
{
    std::vector<float> bottomUp(static_cast<size_t>(width_) * height_), out(bottomUp.size());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_DEPTH_COMPONENT, GL_FLOAT, bottomUp.data());
    // The same top-first flip as read(), with one float per pixel.
    for (int y = 0; y < height_; ++y)
        std::memcpy(out.data() + static_cast<size_t>(width_) * y,
                    bottomUp.data() + static_cast<size_t>(width_) * (height_ - 1 - y), sizeof(float) * width_);
    return out;
}

glm::dmat4 View::viewMatrix() const
{
    return glm::lookAt(eye, target, up);
}

glm::dmat4 View::projection() const
{
    // The aspect ratio comes from the view's pixel size, and fovDegrees is the vertical angle
    // converted to radians.
    return glm::perspective(glm::radians(fovDegrees), double(width) / double(height), nearPlane, farPlane);
}

void prepareView(const View& view)
{
    const glm::dmat4 v = view.viewMatrix(), p = view.projection();
    // For window 0, the selection camera is set first. Both pools are then drained so loading has
    // finished before the render camera is set.
    setCamera(0, glm::value_ptr(v), glm::value_ptr(p), glm::value_ptr(view.eye), 1.0, view.width, true, false);
    auto& e = tarnix::engine();
    e.writablePool.waitIdle();
    e.readOnlyPool.waitIdle();
    const int viewport[4] = {0, 0, view.width, view.height};
    setRenderCamera(0, glm::value_ptr(v), glm::value_ptr(p), viewport, viewport, view.lightState,
                    glm::value_ptr(view.light), false);
}

Image renderView(const View& view, int frames)
{
    // Makes sure the shared context exists before any GL object is created.
    GlContext::shared();
    prepareView(view);
    HostFramebuffer host(view.width, view.height);
    // Each frame clears to the background and rebinds the host framebuffer before render(), so
    // every frame starts from the same state. Only the last frame is read back.
    for (int i = 0; i < frames; ++i) {
        host.clear(view.background);
        host.bind();
        render();
    }
    Image image = host.read();
    // Restores the default framebuffer binding for whatever the test does next.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return image;
}

} // namespace qrntest
