#pragma once
// Moves decoded points from cloud coordinates into world coordinates with a
// cloud's transform W (placement with scale).
#include "splat/ShRotation.h"

#include <glm/mat4x4.hpp>

#include <cstddef>

namespace tarnix {

// positions: 3 doubles per point, transformed in place.
void transformPositions(const glm::dmat4& w, double* positions, size_t count);

// Splat attribute blocks (56 floats each) follow their splats: the axis
// scales of W are added to the log-scales, the rotation part of W is
// composed with each splat's rotation and applied to its view-dependent
// colour.
class SplatWorldTransform {
public:
    explicit SplatWorldTransform(const glm::dmat4& w);
    void apply(float* attributes, size_t count) const;

private:
    SplatWorldTransform(const glm::dmat4& w, const glm::dmat3& rotation);

    glm::dmat3 rotation_;  // W's columns divided by their lengths
    double logScale_[3];   // logarithms of those lengths
    ShRotation sh_;
};

} // namespace tarnix
