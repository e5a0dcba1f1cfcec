/*
 * Geometry tests for selecting regions of a cloud. PlaneSet keeps the six planes of a box and
 * counts a point as inside when it lies on the inner side of all six. PolygonSelection projects
 * cloud-space points through projection × modelView into window pixels and tests them against a
 * screen polygon with the even-odd rule. classify sorts a node's bounding sphere into outside (0),
 * straddling (1) or inside (2).
 */
#include "edit/Regions.h"

#include <glm/glm.hpp>

#include <algorithm>
#include <cmath>

namespace tarnix {

bool PlaneSet::inside(const glm::dvec3& p) const
{
    // A point lying on a face gives a dot product of 0 and still counts as inside.
    for (int k = 0; k < 6; ++k)
        if (glm::dot(p - points[k], normals[k]) > 0) return false;
    return true;
}

PlaneSet PlaneSet::fromWorldBox(const double* v, const glm::dmat4& w)
{
    // The box comes in world coordinates. Positions go through the inverse with w = 1, and axes
    // with w = 0 so that translation does not move them.
    const glm::dmat4 inverse = glm::inverse(w);
    const glm::dvec3 centre = glm::dvec3(inverse * glm::dvec4(v[0], v[1], v[2], 1.0));
    PlaneSet set;
    for (int k = 0; k < 3; ++k) {
        // Layout of v: the centre in v[0..2], then three axes of four doubles each, a direction
        // and a half extent.
        const double* a = v + 3 + 4 * k;
        glm::dvec3 axis = glm::dvec3(inverse * glm::dvec4(a[0], a[1], a[2], 0.0));
        const double length = glm::length(axis);
        if (length > 0) axis /= length;
        const double half = a[3];
        set.normals[2 * k] = axis;
        // Example: a centre at the origin, axis x and half 2 give a plane at x = 2 with normal +x
        // and a plane at x = −2 with normal −x.
        set.points[2 * k] = centre + half * axis;
        set.normals[2 * k + 1] = -axis;
        set.points[2 * k + 1] = centre - half * axis;
    }
    return set;
}

PolygonSelection::PolygonSelection(const glm::dmat4& modelView, const glm::dmat4& projection, const int viewport[4],
                                   const int* polygon, int vertexCount)
    : clip_(projection * modelView), inverse_(glm::inverse(projection * modelView))
{
    for (int k = 0; k < 4; ++k) viewport_[k] = viewport[k];
    for (int i = 0; i < vertexCount; ++i) {
        xs_.push_back(polygon[2 * i]);
        // y is flipped from top-down window rows to the bottom-up pixels that project returns:
        // with a height of 600, y = 100 becomes 500.
        ys_.push_back(viewport_[3] - polygon[2 * i + 1]);
    }
}

bool PolygonSelection::project(const glm::dvec3& p, glm::dvec3& screen) const
{
    const glm::dvec4 c = clip_ * glm::dvec4(p, 1.0);
    // Normalised depth from −1..1 is mapped to 0..1; only points in that range are in front of the
    // eye and within the far plane.
    const double depth = c.z / c.w * 0.5 + 0.5;
    screen.x = (c.x / c.w * 0.5 + 0.5) * viewport_[2] + viewport_[0];
    screen.y = (c.y / c.w * 0.5 + 0.5) * viewport_[3] + viewport_[1];
    screen.z = depth;
    // Written so that NaN (a point at the eye) is outside.
    return depth >= 0.0 && depth <= 1.0;
}

bool PolygonSelection::inPolygon(double sx, double sy) const
{
    bool in = false;
    const size_t n = xs_.size();
    // j trails i, so each edge is tested once, the closing edge included. An edge whose ends lie
    // on the same side of sy fails the first test, so its division never runs.
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        if ((sy < ys_[i]) != (sy < ys_[j]) && sx < xs_[i] + (xs_[j] - xs_[i]) * (sy - ys_[i]) / (ys_[j] - ys_[i]))
            in = !in;
    }
    return in;
}

bool PolygonSelection::inside(const glm::dvec3& p) const
{
    glm::dvec3 s;
    return project(p, s) && inPolygon(s.x, s.y);
}

int PolygonSelection::classify(const glm::dvec3& centre, double radius) const
{
    glm::dvec3 c;
    const bool front = project(centre, c);
    // A point 10 pixels to the right at the same depth, back in cloud space,
    // gives the direction along which the radius is measured on screen.
    const glm::dvec4 ndc((c.x + 10.0 - viewport_[0]) / viewport_[2] * 2.0 - 1.0,
                         (c.y - viewport_[1]) / viewport_[3] * 2.0 - 1.0, c.z * 2.0 - 1.0, 1.0);
    // The offset point is unprojected back into cloud space at the centre's depth.
    glm::dvec4 back = inverse_ * ndc;
    glm::dvec3 side = glm::dvec3(back) / back.w - centre;
    const double length = glm::length(side);
    if (length > 0) side /= length;
    glm::dvec3 e;
    project(centre + side * radius, e);
    // k is the sphere's radius in pixels, measured along the sideways direction.
    const double k = glm::length(e - c);
    const size_t n = xs_.size();
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const glm::dvec2 a(xs_[j], ys_[j]), b(xs_[i], ys_[i]), p(c.x, c.y);
        const glm::dvec2 ab = b - a;
        const double len2 = glm::dot(ab, ab);
        // An edge of zero length is given a huge distance, so on its own it never makes the sphere
        // straddle.
        double distance = 99999999999.0;
        if (len2 > 0) {
            const double t = std::clamp(glm::dot(p - a, ab) / len2, 0.0, 1.0);
            distance = glm::length(p - (a + t * ab));
        }
        // A NaN projected radius (a node at the eye) straddles.
        if (!(k <= distance)) return 1;
    }
    // No edge lies within the projected radius, so the sphere is inside only when its centre is in
    // front and within the polygon.
    return front && inPolygon(c.x, c.y) ? 2 : 0;
}

} // namespace tarnix
