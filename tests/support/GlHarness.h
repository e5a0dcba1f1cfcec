#pragma once
// A real OpenGL context for the rendering tests and benchmarks: one hidden
// GLFW window with a 4.6 (or 4.5) core context per process, current on the
// thread that first asks for it, a host framebuffer to draw into and read
// back, and one call that draws the open clouds from a camera and returns
// the image.
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace qrntest {

// The pool cap the GL tests use unless the environment sets one: small, so
// that a test process does not commit gigabytes of memory.
constexpr const char* kTestPoolMiB = "48";

class GlContext {
public:
    // The process's context, created on first use and made current. Sets the
    // engine's pool cap to kTestPoolMiB when the environment has none.
    static GlContext& shared();
    bool ok() const { return ok_; }
    // "4.5 (Core Profile) Mesa ..." or the reason it failed.
    const std::string& description() const { return description_; }
    // Makes this context current again (after another one was).
    void makeCurrent() const;

private:
    GlContext();
    bool ok_ = false;
    std::string description_;
    void* window_ = nullptr;
};

// A second, unshared context in its own hidden window, made current on
// construction: a host that recreated its context.
class ExtraContext {
public:
    ExtraContext();
    ~ExtraContext();
    ExtraContext(const ExtraContext&) = delete;
    ExtraContext& operator=(const ExtraContext&) = delete;
    bool ok() const { return window_ != nullptr; }
    void makeCurrent() const;

private:
    void* window_ = nullptr;
};

// An RGBA image, rows stored top row first.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    const uint8_t* at(int x, int y) const { return rgba.data() + 4 * (static_cast<size_t>(y) * width + x); }
    bool same(int x, int y, const uint8_t expected[3], int tolerance = 0) const;
    // Pixels whose colour differs from `background` (alpha ignored).
    size_t countDifferent(const uint8_t background[3]) const;
    bool operator==(const Image& other) const { return width == other.width && height == other.height && rgba == other.rgba; }
};

// A framebuffer standing for the host's: RGBA8 colour and 24-bit depth.
class HostFramebuffer {
public:
    HostFramebuffer(int width, int height);
    ~HostFramebuffer();
    HostFramebuffer(const HostFramebuffer&) = delete;
    HostFramebuffer& operator=(const HostFramebuffer&) = delete;

    void bind() const;
    // Clears colour to the given bytes and depth to 1.
    void clear(const uint8_t rgba[4]) const;
    Image read() const;
    // Depth values, rows top first.
    std::vector<float> readDepth() const;
    unsigned name() const { return framebuffer_; }

private:
    int width_, height_;
    unsigned framebuffer_ = 0, colour_ = 0, depth_ = 0;
};

// A camera for one view of the clouds.
struct View {
    glm::dvec3 eye{0.5, 0.5, 3.0};
    glm::dvec3 target{0.5, 0.5, 0.5};
    glm::dvec3 up{0.0, 1.0, 0.0};
    double fovDegrees = 30;
    double nearPlane = 0.1, farPlane = 100;
    int width = 64, height = 64;
    int lightState = 0;
    glm::vec3 light{0.0f, 0.0f, -1.0f};
    uint8_t background[4] = {10, 20, 30, 255};

    glm::dmat4 viewMatrix() const;
    glm::dmat4 projection() const;
};

// Chooses the nodes of every open cloud for `view` (window 0), waits until
// they are loaded, sets the render camera, and draws `frames` frames into a
// fresh host framebuffer cleared to the view's background. Returns the last
// frame's image.
Image renderView(const View& view, int frames = 1);
// Sets the selection and render cameras of `view` and waits for the loads.
void prepareView(const View& view);

} // namespace qrntest
