/*
 * Pure arithmetic on the camera position and the cloud's box, which is laid out as min x, y, z
 * then max x, y, z; no state is shared, so the functions can be called in any order. farDistance
 * and fitSize both use the same term, two thirds of the summed extents.
 */
#include "core/FrameMath.h"

#include <algorithm>
#include <cmath>
#include <glm/gtc/matrix_transform.hpp>

namespace viewer {

double farDistance(const glm::vec3& eye, const glm::vec3& centre, const double box[6])
{
    // Example: an eye 10 units from the centre and a 3 by 3 by 3 box give extents 9, a term of 6,
    // and a far distance of (10 + 6) * 10 = 160.
    const double distance = glm::length(eye - centre);
    const double extents = (box[3] - box[0]) + (box[4] - box[1]) + (box[5] - box[2]);
    return (distance + 2.0 * extents / 3.0) * 10.0;
}

std::array<double, 16> projectionMatrix(int width, int height, double n, double f)
{
    const float pi = 3.1415927f;
    // Half of a 60 degree field, in radians; pi is taken as a float first, so the angle carries
    // float rounding.
    const double half = 60.0 * static_cast<double>(pi) / 180.0 * 0.5;
    const double focal = 1.0 / std::tan(half);
    std::array<double, 16> m{};
    m[0] = focal;
    // A zero height keeps the plain focal length instead of dividing by zero; 1200 by 900 gives
    // about 1.732 * 1.333 = 2.309.
    m[5] = height > 0 ? focal * width / height : focal;
    // These depth terms require f > n; f equal to n divides by zero.
    m[10] = -(n + f) / (f - n);
    m[11] = -1.0;
    m[14] = -2.0 * f * n / (f - n);
    return m;
}

std::array<double, 36> clipPlanes(const std::array<float, 3>& c, const std::array<float, 3>& s)
{
    std::array<double, 36> p{};
    // Plane axis is the upper face and plane axis + 3 the lower one; the stored point sets only
    // that axis, which is enough to lie on the face. Example: centre x 5 and half size 2 give
    // (1,0,0) through (7,0,0) and (-1,0,0) through (3,0,0).
    for (int axis = 0; axis < 3; ++axis) {
        double* upper = &p[axis * 6];
        double* lower = &p[(axis + 3) * 6];
        upper[axis] = 1.0;
        upper[3 + axis] = static_cast<double>(c[axis]) + s[axis];
        lower[axis] = -1.0;
        lower[3 + axis] = static_cast<double>(c[axis]) - s[axis];
    }
    return p;
}

float fitSize(const double box[6])
{
    const float g = 2.0f * static_cast<float>((box[3] - box[0]) + (box[4] - box[1]) + (box[5] - box[2])) / 3.0f;
    // The sum is zero only for a box with no extent at all, for instance a single point, and then
    // 10 is used.
    return g == 0.0f ? 10.0f : g;
}

std::array<double, 16> cloudPlacement(const double box[6])
{
    const glm::dvec3 c((box[0] + box[3]) * 0.5, (box[1] + box[4]) * 0.5, (box[2] + box[5]) * 0.5);
    glm::dmat4 model = glm::translate(glm::dmat4(1.0), -c);
    // The centre's length is measured in single precision after converting to vec3.
    if (glm::length(glm::vec3(c)) > 6250000.0f) {
        const glm::dvec3 unit = glm::normalize(c);
        const glm::dvec3 zAxis(0.0, 0.0, 1.0);
        // The clamp keeps acos inside its domain when rounding pushes the dot product past plus or
        // minus 1.
        const double angle = std::acos(std::clamp(glm::dot(unit, zAxis), -1.0, 1.0));
        const glm::dvec3 axis = glm::cross(unit, zAxis);
        glm::dmat4 rotation(1.0);
        // The cross product is zero when the centre already lies on the z axis, and then the
        // rotation stays the identity.
        if (glm::length(axis) > 0.0) rotation = glm::rotate(glm::dmat4(1.0), angle, glm::normalize(axis));
        const glm::dvec3 moved = glm::dvec3(rotation * glm::dvec4(c, 1.0));
        model = rotation;
        // The model is R with translation -R*c, so it maps the centre c to R*c - R*c, the origin.
        model[3] = glm::dvec4(-moved, 1.0);
    }
    std::array<double, 16> out{};
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) out[col * 4 + row] = model[col][row];
    return out;
}

} // namespace viewer
