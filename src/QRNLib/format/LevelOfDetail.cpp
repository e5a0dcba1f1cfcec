/*
 * Walks one tree breadth first and decides, node by node, which to keep for a window. selectNodes
 * seeds the queue with the root, then tests each node in turn against the frustum, the clip box
 * and the screen-size test in tooFine. A kept node is cached and its children are queued. A
 * rejected node gives up this window's bit and is uncached once no window keeps it. A change of
 * point stride uncaches the whole tree before the walk.
 */
#include "format/LevelOfDetail.h"

#include "format/QRN.h"

#include <algorithm>
#include <cmath>

namespace tarnix {

namespace {

// The screen-size test, in single precision: a node is too fine when its
// point spacing estimate (radius / 75, scaled by the stride and the detail
// percentage) is no larger than a pixel at its distance.
bool tooFine(const QRNNode& n, const LodParams& p, float stride)
{
    const double* b = n.bounds;
    const glm::vec3 centre((b[0] + b[3]) / 2, (b[1] + b[4]) / 2, (b[2] + b[5]) / 2);
    const glm::vec3 camera(p.camera);
    const float r = n.radius;
    const glm::vec3 d3 = camera - centre;
    // Distance from the camera to the sphere's surface, clamped to zero when the camera is inside
    // the sphere.
    const float d = std::max(0.0f, std::sqrt(d3.x * d3.x + d3.y * d3.y + d3.z * d3.z) - r);
    const float p00 = std::fabs(static_cast<float>(p.projection00));
    const float pixels = static_cast<float>(p.viewportPixels);
    float sigma;
    if (p.orthographic)
        sigma = (2.0f / (p00 * pixels)) * ((0.005f * d + 1.0f) * static_cast<float>(p.orthoFactor));
    else
        sigma = 2.0f * d / (p00 * pixels);
    // Example, perspective: with r = 75, stride 1 and detail 30, the left side is 1 * 0.5 * 1 *
    // 0.301 = 0.1505, so the node is too fine once sigma reaches 0.301.
    return (r / 75.0f) * 0.5f * stride * ((p.detailPercent + 0.1f) / 100.0f) <= sigma * 0.5f;
}

} // namespace

void selectNodes(QRN& tree, const LodParams& p, std::vector<QRNNode*>& queue)
{
    QRNNode* root = tree.root;
    if (!root) return;
    const bool splat = tree.isSplat();
    if (!splat && root->lastPointStride != p.opacity) {
        // A new point stride changes every packed node: drop the tree once.
        root->uncache(true);
        root->lastPointStride = p.opacity;
    }
    // The stride applies only to point clouds drawn selectively; an opacity of 0 or 1 gives a
    // stride of 1.
    const int stride = (p.opacity >= 2 && !p.loadAll && !splat) ? p.opacity : 1;
    const uint64_t bit = uint64_t{1} << windowBit(p.window);
    const bool clipTest = !p.loadAll && !p.clipExempt && p.clip && p.clip->active && p.clip->mode != 1;

    queue.clear();
    queue.push_back(root);
    // An index rather than an iterator, since push_back below may reallocate the queue while it is
    // walked.
    for (size_t head = 0; head < queue.size(); ++head) {
        QRNNode* n = queue[head];
        n->pointDivisor.store(stride, std::memory_order_relaxed);
        const double* b = n->bounds;
        const glm::dvec3 centre((b[0] + b[3]) / 2, (b[1] + b[4]) / 2, (b[2] + b[5]) / 2);
        bool rejected = p.frustum.sphereOutside(centre.x, centre.y, centre.z, n->radius);
        if (!rejected && clipTest) rejected = p.clip->classifySphere(centre, n->radius) == 0;
        // The root is never dropped as too fine, nor is a child of a node without points, so an
        // empty parent cannot hide its descendants.
        if (!rejected && !p.loadAll && n != root && !n->parentEmpty) rejected = tooFine(*n, p, static_cast<float>(stride));
        if (!rejected) {
            n->cache(p.window, p.loadAll);
            for (QRNNode* child : n->childNodes()) {
                // Set before the child's own turn comes, which reads it at the test above.
                child->parentEmpty = n->pointCount == 0;
                queue.push_back(child);
            }
        } else {
            if (n->windowMask.load() & bit) n->removeWindow(p.window);
            if (n->windowMask.load() == 0) n->uncache(true);
        }
    }
}

} // namespace tarnix
