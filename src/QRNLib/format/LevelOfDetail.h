#pragma once
// The level-of-detail walk of one tree: keeps the nodes whose bounding
// sphere is in the view frustum (and the clip box) and whose points are
// still dense enough on screen, and drops the nodes no window keeps.
#include "format/Frustum.h"
#include "render/ClipBox.h"

#include <glm/vec3.hpp>

#include <vector>

namespace tarnix {

class QRNNode;
class QRN;

struct LodParams {
    int window = 0;
    bool loadAll = false;
    bool clipExempt = false;
    Frustum frustum;                 // in cloud coordinates
    const ClipBoxState* clip = nullptr;  // with its transform set to the cloud's
    glm::dvec3 camera{0.0};          // in cloud coordinates
    double orthoFactor = 1.0;
    int viewportPixels = 1;
    float detailPercent = 30;
    int opacity = 0;                 // X-ray flag, and point stride of a point cloud
    double projection00 = 1.0;       // P[0][0]
    bool orthographic = false;       // P[3][3] == 1
};

// Walks the tree breadth first; `queue` is scratch space reused between calls.
void selectNodes(QRN& tree, const LodParams& params, std::vector<QRNNode*>& queue);

} // namespace tarnix
