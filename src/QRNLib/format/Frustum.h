#pragma once
// The six planes of a view frustum, taken from the rows of a combined
// projection x view x model matrix and normalised, so that a plane's value
// at a point is its signed distance (positive inside).
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

namespace tarnix {

struct Frustum {
    glm::dvec4 planes[6];  // left, right, bottom, top, near, far

    static Frustum fromMatrix(const glm::dmat4& clip)
    {
        Frustum f;
        const glm::dvec4 row[4] = {glm::dvec4(clip[0][0], clip[1][0], clip[2][0], clip[3][0]),
                                   glm::dvec4(clip[0][1], clip[1][1], clip[2][1], clip[3][1]),
                                   glm::dvec4(clip[0][2], clip[1][2], clip[2][2], clip[3][2]),
                                   glm::dvec4(clip[0][3], clip[1][3], clip[2][3], clip[3][3])};
        for (int i = 0; i < 3; ++i) {
            f.planes[2 * i] = row[3] + row[i];
            f.planes[2 * i + 1] = row[3] - row[i];
        }
        for (auto& p : f.planes) {
            const double length = glm::length(glm::dvec3(p));
            if (length > 0) p /= length;
        }
        return f;
    }

    // True when the sphere lies wholly outside some plane. A sphere that
    // just touches a plane from outside is not outside.
    bool sphereOutside(double cx, double cy, double cz, double radius) const
    {
        for (const auto& p : planes)
            if (p.x * cx + p.y * cy + p.z * cz + p.w < -radius) return true;
        return false;
    }
};

} // namespace tarnix
