/*
 * Tests points and bounding spheres against the six clip planes after mapping them by the state's
 * transform, and converts the planes into coefficients for another frame. The single shared state
 * sits behind a mutex. The host fills it with activate, each user works on a copy from snapshot,
 * and endFrame clears the active flag after each frame unless holdForSelection has pinned it.
 */
#include "render/ClipBox.h"

#include <glm/glm.hpp>

namespace tarnix {

bool ClipBoxState::pointInside(const glm::dvec3& p) const
{
    const glm::dvec3 x = glm::dvec3(transform * glm::dvec4(p, 1.0));
    for (int i = 0; i < 6; ++i)
        if (glm::dot(x - points[i], normals[i]) > 0) return false;
    return true;
}

int ClipBoxState::classifySphere(const glm::dvec3& centre, double radius) const
{
    const glm::dvec3 c = glm::dvec3(transform * glm::dvec4(centre, 1.0));
    // The radius is taken as the length of the transformed vector (0, 0, radius).
    const double r = glm::length(glm::dvec3(transform * glm::dvec4(0.0, 0.0, radius, 0.0)));
    bool straddles = false;
    for (int i = 0; i < 6; ++i) {
        const double length = glm::length(normals[i]);
        // A zero normal marks an unused plane; the negated test also skips a NaN length.
        if (!(length > 0)) continue;
        const double o = glm::dot(c - points[i], normals[i]) / length;
        // o is the signed distance of the centre beyond the plane: r 2, o 1 straddles; r 2, o 5 is
        // wholly outside; r 2, o -5 is inside this plane.
        if (r > std::abs(o))
            straddles = true;
        else if (r < o)
            return 0;
    }
    return straddles ? 1 : 2;
}

void ClipBoxState::localPlanes(const glm::dmat4& localToWorld, glm::vec4 out[6]) const
{
    for (int i = 0; i < 6; ++i) {
        const double length = glm::length(normals[i]);
        if (!(length > 0)) {
            out[i] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);  // no plane: everything is on its inner side
            continue;
        }
        const glm::dvec3 n = normals[i] / length;
        // With -n and d = dot(n, p), dot((x, 1), world) = dot(n, p - x), which is positive when x
        // lies on the inner side.
        const glm::dvec4 world(-n, glm::dot(n, points[i]));
        // dot(A x, world) = dot(x, transpose(A) world)
        out[i] = glm::vec4(glm::transpose(localToWorld) * world);
    }
}

void ClipBox::activate(const double* planes, const float* colour, int mode)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < 6; ++i) {
        state_.normals[i] = glm::dvec3(planes[6 * i], planes[6 * i + 1], planes[6 * i + 2]);
        state_.points[i] = glm::dvec3(planes[6 * i + 3], planes[6 * i + 4], planes[6 * i + 5]);
    }
    // A null colour gives transparent black.
    for (int c = 0; c < 4; ++c) state_.colour[c] = colour ? colour[c] : 0.0f;
    state_.mode = mode;
    state_.active = true;
}

void ClipBox::deactivate()
{
    std::lock_guard<std::mutex> lock(mutex_);
    state_.active = false;
}

ClipBoxState ClipBox::snapshot() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

void ClipBox::endFrame()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!heldBySelection_) state_.active = false;
}

void ClipBox::holdForSelection(bool held)
{
    std::lock_guard<std::mutex> lock(mutex_);
    heldBySelection_ = held;
}

ClipBox& clipBox()
{
    static ClipBox instance;
    return instance;
}

} // namespace tarnix
