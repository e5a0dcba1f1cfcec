/*
 * Applies a cloud-to-world matrix to decoded points. Positions get the full affine transform.
 * Splat attribute blocks get W's per-axis log-scale added, their rotation quaternion multiplied on
 * the left by W's normalised rotation, and their spherical-harmonics coefficients rotated by an
 * ShRotation built from the same rotation.
 */
#include "format/WorldTransform.h"

#include "format/QRNPoint.h"

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cmath>

namespace tarnix {

void transformPositions(const glm::dmat4& w, double* positions, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        double* p = positions + 3 * i;
        // w is set to 1 so that the translation column of W is added.
        const glm::dvec4 v = w * glm::dvec4(p[0], p[1], p[2], 1.0);
        p[0] = v.x;
        p[1] = v.y;
        p[2] = v.z;
    }
}

namespace {
glm::dmat3 rotationPart(const glm::dmat4& w)
{
    glm::dmat3 r;
    for (int c = 0; c < 3; ++c) {
        const glm::dvec3 axis(w[c]);
        const double length = glm::length(axis);
        // A zero-length column is kept as it is instead of being divided by zero.
        r[c] = length > 0 ? axis / length : axis;
    }
    return r;
}
} // namespace

SplatWorldTransform::SplatWorldTransform(const glm::dmat4& w) : SplatWorldTransform(w, rotationPart(w)) {}

SplatWorldTransform::SplatWorldTransform(const glm::dmat4& w, const glm::dmat3& rotation)
    : rotation_(rotation), sh_(rotation)
{
    // A scale multiplies the splat's size, so in log space it adds; for example, a column of
    // length 2 adds about 0.693.
    for (int c = 0; c < 3; ++c) logScale_[c] = std::log(glm::length(glm::dvec3(w[c])));
}

void SplatWorldTransform::apply(float* attributes, size_t count) const
{
    const glm::dquat qr = glm::quat_cast(rotation_);
    for (size_t i = 0; i < count; ++i) {
        float* a = attributes + kSplatFloats * i;
        for (int c = 0; c < 3; ++c) a[4 + c] = static_cast<float>(a[4 + c] + logScale_[c]);
        // Attribute order is x, y, z, w; glm's constructor takes w first.
        const glm::dquat qs(a[10], a[7], a[8], a[9]);
        // With qr on the left, the splat's own rotation applies first and then W's.
        glm::dquat q = qr * qs;
        const double len = glm::length(q);
        // Float rounding can drift from unit length, so the product is renormalised; a zero
        // quaternion becomes the identity.
        q = len > 0 ? q / len : glm::dquat(1, 0, 0, 0);
        a[7] = static_cast<float>(q.x);
        a[8] = static_cast<float>(q.y);
        a[9] = static_cast<float>(q.z);
        a[10] = static_cast<float>(q.w);
        sh_.apply(a + 11);
    }
}

} // namespace tarnix
