#pragma once
// The clip box: six planes given by the host in world coordinates, with a
// colour and a mode. One process-wide instance, set by the host between
// frames and read by the level-of-detail pass, the renderer and selection,
// each of which works on a snapshot.
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <mutex>

namespace tarnix {

struct ClipBoxState {
    glm::dvec3 normals[6]{};  // outward
    glm::dvec3 points[6]{};   // a point on each plane
    bool active = false;
    float colour[4] = {0, 0, 0, 0};  // 0 .. 255
    int mode = 0;  // 0 hide outside, 1 tint inside and keep outside, 2 hide outside and mark the border
    glm::dmat4 transform{1.0};  // cloud to world, applied to what is tested

    // A point is inside when it lies on the inner side of every plane.
    bool pointInside(const glm::dvec3& p) const;
    // 0 wholly outside, 1 straddling a plane, 2 wholly inside.
    int classifySphere(const glm::dvec3& centre, double radius) const;
    // The six planes as coefficients (a, b, c, d) in the frame that
    // `localToWorld` maps into world coordinates: dot((x, 1), plane) is the
    // world distance of x from the plane, positive on the inner side.
    void localPlanes(const glm::dmat4& localToWorld, glm::vec4 out[6]) const;
};

class ClipBox {
public:
    // planes: 36 doubles, for each of six planes its outward normal then a
    // point on it; colour: 4 floats.
    void activate(const double* planes, const float* colour, int mode);
    void deactivate();
    ClipBoxState snapshot() const;
    // Called after every frame: the box lasts one frame, unless a selection
    // operation holds it for its duration.
    void endFrame();
    void holdForSelection(bool held);

private:
    mutable std::mutex mutex_;
    ClipBoxState state_;
    bool heldBySelection_ = false;
};

ClipBox& clipBox();

} // namespace tarnix
