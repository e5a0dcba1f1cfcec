#pragma once
// The regions a selection is made with, in a cloud's own coordinates: an
// oriented box as six planes, a sphere, and a polygon drawn on the screen.
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <vector>

namespace tarnix {

// Six planes, each an outward normal and a point on it. A position is
// outside a plane when (p - q) . n > 0; on the plane counts as inside.
struct PlaneSet {
    glm::dvec3 normals[6]{};
    glm::dvec3 points[6]{};

    bool inside(const glm::dvec3& p) const;
    // The box of 15 world doubles (centre, then three axes each followed by
    // its half-length) in the cloud coordinates of transform W.
    static PlaneSet fromWorldBox(const double* volume, const glm::dmat4& w);
};

struct Sphere {
    glm::dvec3 centre{0.0};
    double radius = 0;
};

// A polygon on the screen with the camera it was drawn under.
class PolygonSelection {
public:
    // modelView = view x W. Polygon y values are flipped on entry
    // (stored y = viewport height - given y).
    PolygonSelection(const glm::dmat4& modelView, const glm::dmat4& projection, const int viewport[4],
                     const int* polygon, int vertexCount);

    // Whether a cloud position projects in front of the camera and into the
    // polygon (even-odd rule).
    bool inside(const glm::dvec3& p) const;
    // 0 the node's sphere projects wholly outside, 1 it straddles an edge,
    // 2 wholly inside.
    int classify(const glm::dvec3& centre, double radius) const;

private:
    // Screen x, y and depth of a cloud position; false when it lies behind
    // the camera's depth range.
    bool project(const glm::dvec3& p, glm::dvec3& screen) const;
    bool inPolygon(double sx, double sy) const;

    glm::dmat4 clip_;     // projection x model-view
    glm::dmat4 inverse_;  // its inverse
    double viewport_[4];
    std::vector<double> xs_, ys_;
};

} // namespace tarnix
