#pragma once
// The closest-point query: the drawn point nearest to the ray through a
// window pixel, searched in the nodes' packed copies.
#include "render/ClipBox.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstdint>

namespace tarnix {

class QRNNode;

// The ray through a pixel in world coordinates: origin on the near plane,
// unit direction, and e0, e1 such that |e0 + t e1| is the width of one
// pixel at distance t along the ray.
struct PickRay {
    glm::dvec3 origin{0.0};
    glm::dvec3 direction{0.0, 0.0, -1.0};
    glm::dvec3 e0{0.0};
    glm::dvec3 e1{0.0};
};

// The ray through window pixel (x, y), origin top left.
PickRay pickRay(const double view[16], const double projection[16], const int viewport[4], int x, int y);

// The best point found so far: world position, score and attributes. A
// point replaces it only with a lower score.
struct PickBest {
    double position[3] = {0, 0, 0};
    double score = 0;
    uint8_t attributes[5] = {0, 0, 0, 0, 0};
};

// Searches the node and its subtree (points of packed copies only; `clip`
// applies when active). True when `best` was improved.
bool searchClosest(QRNNode& node, const glm::dmat4& world, const PickRay& ray, const ClipBoxState& clip,
                   PickBest& best);

// The whole query over the enabled clouds, after the depth pick said
// something is drawn near the pixel. Returns the cloud id or -1.
int closestPoint(const PickRay& ray, PickBest& best);

} // namespace tarnix
