// The closest-point search over the packed copies the renderer draws.
#include "edit/ClosestPoint.h"

#include "api/Engine.h"
#include "format/NodeCacheState.h"
#include "format/PackedRecords.h"
#include "format/QRN.h"
#include "format/QRNNode.h"

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <mutex>
#include <shared_mutex>

namespace tarnix {

namespace {

// Multiplies the homogeneous point and divides by w to get back a 3D position.
glm::dvec3 unproject(const glm::dmat4& inverse, double nx, double ny, double nz)
{
    const glm::dvec4 p = inverse * glm::dvec4(nx, ny, nz, 1.0);
    return glm::dvec3(p) / p.w;
}

void rayAt(const glm::dmat4& inverse, const int viewport[4], double x, double y, glm::dvec3& origin,
           glm::dvec3& direction)
{
    // A zero viewport width or height is replaced by 1 so the division below stays finite.
    const double w = viewport[2] != 0 ? viewport[2] : 1, h = viewport[3] != 0 ? viewport[3] : 1;
    const double nx = (x - viewport[0]) / w * 2.0 - 1.0;
    // Window y grows downwards, so it is flipped: in viewport (0, 0, 800, 600), pixel (400, 300)
    // gives nx = 400 / 800 × 2 − 1 = 0 and ny = (600 − 300) / 600 × 2 − 1 = 0, the centre.
    const double ny = (h - y - viewport[1]) / h * 2.0 - 1.0;
    origin = unproject(inverse, nx, ny, -1.0);
    const glm::dvec3 far = unproject(inverse, nx, ny, 1.0);
    const double length = glm::length(far - origin);
    // The ray runs from the near plane (NDC z = −1) towards the far plane (z = +1); when both
    // unproject to the same point the direction falls back to −z.
    direction = length > 0 ? (far - origin) / length : glm::dvec3(0.0, 0.0, -1.0);
}

// The packed copy's records as points: the node lock is not needed, the
// state mutex keeps the buffer from being dropped meanwhile.
template <class Visit>
bool forEachRecord(QRNNode& node, Visit visit)
{
    NodeCacheState* state = node.existingCacheState();
    // loaded is tested before locking to skip unloaded nodes cheaply, then again under the mutex
    // because it can change in between.
    if (!state || !state->loaded.load()) return false;
    std::lock_guard<std::mutex> guard(state->stateMutex);
    if (!state->loaded.load()) return false;
    const size_t available = static_cast<size_t>(state->splatOffset) / kPointRecordBytes;
    // The record count is the smallest of the node's packed count, the records before splatOffset
    // and the records the buffer holds.
    const size_t n = std::min<size_t>(node.packedCount(), std::min(available, state->buffer.size() / kPointRecordBytes));
    const uint8_t* records = state->buffer.data();
    for (size_t i = 0; i < n; ++i) visit(records + i * kPointRecordBytes);
    return true;
}

} // namespace

PickRay pickRay(const double view[16], const double projection[16], const int viewport[4], int x, int y)
{
    // The inverse of projection × view maps normalized device coordinates back to world space.
    const glm::dmat4 inverse = glm::inverse(glm::make_mat4(projection) * glm::make_mat4(view));
    PickRay ray;
    glm::dvec3 origin2, direction2;
    rayAt(inverse, viewport, x, y, ray.origin, ray.direction);
    rayAt(inverse, viewport, x + 1, y, origin2, direction2);
    ray.e0 = ray.origin - origin2;
    // The ray one pixel to the right gives differences such that |e0 + t e1| approximates the
    // pixel width at distance t.
    ray.e1 = ray.direction - direction2;
    return ray;
}

bool searchClosest(QRNNode& node, const glm::dmat4& world, const PickRay& ray, const ClipBoxState& clip,
                   PickBest& best)
{
    const double* b = node.bounds;
    const glm::dvec3 centre((b[0] + b[3]) / 2, (b[1] + b[4]) / 2, (b[2] + b[5]) / 2);
    const glm::dvec3 c = glm::dvec3(world * glm::dvec4(centre, 1.0));
    // The radius goes through the matrix as a direction (w = 0), so only the transform's scale
    // reaches its length.
    const float radius = static_cast<float>(glm::length(world * glm::dvec4(node.radius, 0.0, 0.0, 0.0)));
    NodeCacheState* state = node.existingCacheState();
    const bool packed = state && state->loaded.load();
    // A node with points but no packed copy ends the search of its whole subtree; nodes with no
    // points are passed through to their children.
    if (!packed && node.pointCount != 0) return false;
    const glm::dvec3 toCentre = c - ray.origin;
    const double along = glm::dot(toCentre, ray.direction);
    // The subtree is skipped when the squared distance from the sphere centre to the ray line
    // reaches the squared radius.
    if (glm::dot(toCentre, toCentre) - along * along >= double(radius) * double(radius)) return false;

    bool improved = false;
    if (packed) {
        const double step = node.quantStep;
        forEachRecord(node, [&](const uint8_t* r) {
            const uint16_t* q = reinterpret_cast<const uint16_t*>(r);
            // The first 6 bytes are three 16-bit quantized coordinates, scaled by quantStep and
            // added to the node's minimum corner.
            const glm::dvec3 p(q[0] * step + b[0], q[1] * step + b[1], q[2] * step + b[2]);
            if (clip.active && !clip.pointInside(p)) return;
            const glm::dvec3 w = glm::dvec3(world * glm::dvec4(p, 1.0));
            const glm::dvec3 offset = w - ray.origin;
            const double t = glm::dot(offset, ray.direction);
            // Points behind the ray origin are ignored.
            if (t < 0) return;
            const glm::dvec3 side = offset - t * ray.direction;
            const double s2 = glm::dot(side, side);
            const glm::dvec3 width = ray.e0 + t * ray.e1;
            const double f2 = glm::dot(width, width);
            // Points more than 10 pixel widths from the ray are ignored (s² > 100 f²).
            if (s2 > 100.0 * f2) return;
            // Score t + s² / f favours depth plus closeness to the ray: t = 10, s = 0.02, f = 0.01
            // gives 10 + 0.0004 / 0.01 = 10.04.
            const double score = f2 > 0 ? t + s2 / std::sqrt(f2) : t;
            // Written as !(score < best) so a NaN score never replaces the best, and a tie keeps
            // the earlier point.
            if (!(score < best.score)) return;
            best.position[0] = w.x;
            best.position[1] = w.y;
            best.position[2] = w.z;
            best.score = score;
            // Bytes 6–10 of the record are its attributes.
            std::copy(r + 6, r + 11, best.attributes);
            improved = true;
        });
    }
    // Children are searched whether or not this node improved the result.
    for (QRNNode* child : node.childNodes()) improved |= searchClosest(*child, world, ray, clip, best);
    return improved;
}

int closestPoint(const PickRay& ray, PickBest& best)
{
    const ClipBoxState clip = clipBox().snapshot();
    std::shared_lock<platform::RwLock> lock(engine().registryLock);
    int found = -1;
    for (auto& cloud : engine().cloudRegistry) {
        if (!cloud->enabled.load() || !cloud->container || !cloud->container->valid || !cloud->container->root)
            continue;
        // best carries over from cloud to cloud, so the last cloud that improved it is the one
        // holding the final point.
        if (searchClosest(*cloud->container->root, cloud->worldTransform(), ray, clip, best)) found = cloud->id;
    }
    return found;
}

} // namespace tarnix
