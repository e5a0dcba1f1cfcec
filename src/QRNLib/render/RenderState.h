#pragma once
// The process-wide records that the host sets between frames and the frame
// renderer, the splat renderer and the selection operations read: the render
// camera, depth reprojection for CAD hosts, the distance-to-plane colouring,
// the class colour table, colour and intensity matching and the point
// painter. Writers go through update(); readers take a snapshot, so a frame
// always sees one consistent set.
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <mutex>

namespace tarnix {

struct RenderCamera {
    int window = 0;
    glm::dmat4 view{1.0};
    glm::dmat4 projection{1.0};
    int renderViewport[4] = {0, 0, 0, 0};  // x, y, width, height; the size of the offscreen targets
    int outputViewport[4] = {0, 0, 0, 0};  // where the image lands in the host framebuffer
    int lightState = 0;                    // 0 off, 1 lit colours, 2 lighting only
    glm::vec3 lightVector{0.0f, 0.0f, -1.0f};  // world space; the light comes from its negation
    bool reinitialise = false;             // rebuild every GL object in the next frame
};

// Fragments are placed with the render camera but take the depth they have
// under the host's own camera. Once on, stays on.
struct Reprojection {
    bool on = false;
    glm::mat4 inverseSplatVP{1.0f};  // inverse(projection x view) of the render camera
    glm::mat4 solidWorksVP{1.0f};    // the host's projection x view
};

// Colouring by the distance to a plane; set for one frame at a time.
struct PlaneShaderSettings {
    glm::vec4 planeNormal{0.0f, 0.0f, 1.0f, 0.0f};
    glm::vec4 pointOnPlane{0.0f, 0.0f, 0.0f, 1.0f};
    float blend = 0, offset = 0, shadDist = 1;
    int repeat = 0;  // 0 clamp, 1 keep the point's colour outside the band, 2 repeat
    bool hue = false;
    glm::vec3 colour1{0.0f}, colour2{0.0f}, colour3{0.0f};
    bool active = false;
};

// 256 classes: red, green, blue and a hide byte each.
struct Classifications {
    uint8_t table[256][4] = {};
    glm::vec4 lasColours[256] = {};  // the table as floats 0 .. 1
    bool anyHidden = false;

    void set(const uint8_t* bytes);
    bool hidden(uint8_t cls) const { return anyHidden && table[cls][3] != 0; }
};

// Which points a selection may take, by colour and intensity.
struct Match {
    bool matchColour = false;
    bool matchIntensity = false;
    uint8_t reference[5] = {0, 0, 0, 0, 0};  // red, green, blue, intensity, spare
    float colourTolerance = 0;
    float intensityTolerance = 0;

    // Whether a point with these colour and intensity bytes passes.
    bool accepts(const uint8_t rgbi[4]) const;
};

// While armed, the region selections repaint the points they reach.
struct PointEditor {
    int mode = 0;  // 0 tint, 1 brightness, 2 contrast
    uint8_t tint[3] = {0, 0, 0};
    int density = 0;
    int blend = 0;
    int amount = 0;
    bool armed = false;
};

struct RenderState {
    RenderCamera camera;
    bool cameraSet = false;
    Reprojection reprojection;
    PlaneShaderSettings plane;
    Classifications classes;
    Match match;
    PointEditor editor;
};

class RenderStateStore {
public:
    RenderState snapshot() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_;
    }
    template <class F>
    void update(F&& change)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        change(state_);
    }

private:
    mutable std::mutex mutex_;
    RenderState state_;
};

RenderStateStore& renderState();

} // namespace tarnix
