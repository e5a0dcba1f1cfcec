// Queries that read a cloud's header, tree and, for getNodePoints, one node.
#include "TarnixEngine.h"

#include "api/Engine.h"
#include "api/Guard.h"
#include "format/Frustum.h"
#include "format/PointDecoder.h"
#include "format/QRN.h"
#include "format/WorldTransform.h"

#include <glm/gtc/type_ptr.hpp>

#include <cstring>
#include <shared_mutex>

using namespace tarnix;

namespace {

// Runs `body(cloud)` under the registry's shared lock, or returns `notFound`.
template <class R, class F>
R withCloud(int cloudId, R notFound, F&& body)
{
    Engine& e = engine();
    // The shared lock is held for the whole body, so closeCloud cannot erase the cloud under its
    // unique lock while the body runs.
    std::shared_lock<platform::RwLock> lock(e.registryLock);
    PointCloud* cloud = e.find(cloudId);
    // A cloud whose container is missing or not valid is handled the same as an unknown id.
    if (!cloud || !cloud->container || !cloud->container->valid) return notFound;
    return body(*cloud);
}

QRNNode* nodeAt(PointCloud& cloud, int nodeIndex)
{
    auto& nodes = cloud.container->nodes;
    // A negative or too large index gives nullptr, which each caller turns into 0 or false.
    if (nodeIndex < 0 || static_cast<size_t>(nodeIndex) >= nodes.size()) return nullptr;
    return nodes[static_cast<size_t>(nodeIndex)];
}

int decodeNode(PointCloud& cloud, QRNNode& node, double* positions, void* attributes, bool toWorld)
{
    std::vector<uint8_t> block;
    const uint32_t n = node.pointCount;
    // An empty node returns 0 without reading its data block.
    if (n == 0) return 0;
    if (!node.readData(block)) return 0;
    PointDecoder decoder(block.data(), block.size(), node.positionScale, node.bytesPerPoint, node.version, n);
    // The decoder yields positions relative to the node's box minimum; adding origin back gives
    // cloud coordinates.
    const double* origin = node.bounds;  // the box minimum
    auto* out = static_cast<uint8_t*>(attributes);
    // Splat nodes give 224 bytes of attributes per point, written at offset 224 * i. Either output
    // buffer may be null, and decoding still runs.
    if (node.isSplat) {
        decoder.decodeSplats(n, [&](uint32_t i, double x, double y, double z, const float* a) {
            if (positions) {
                positions[3 * size_t{i}] = x + origin[0];
                positions[3 * size_t{i} + 1] = y + origin[1];
                positions[3 * size_t{i} + 2] = z + origin[2];
            }
            if (out) std::memcpy(out + size_t{224} * i, a, 224);
        });
    } else {
        decoder.decodePointsTo(n, positions, origin, out);
    }
    // If the decoder reports failure, the whole call returns 0.
    if (decoder.failed()) return 0;
    // With toWorld, positions go through the cloud's current world transform, and splat attributes
    // are transformed by it too.
    if (toWorld) {
        const glm::dmat4 w = cloud.worldTransform();
        if (positions) transformPositions(w, positions, n);
        if (node.isSplat && out) SplatWorldTransform(w).apply(reinterpret_cast<float*>(out), n);
    }
    return static_cast<int>(n);
}

} // namespace

extern "C" {

TARNIX_API void getBoundingBox(int cloudId, double out[6])
{
    if (!out) return;
    // The lambda's 0 is discarded; for an unknown id, out is left untouched.
    withCloud(cloudId, 0, [&](PointCloud& cloud) {
        // Only the root box's minimum and maximum corners are mapped through W; out receives the
        // mapped minimum and then the mapped maximum.
        const glm::dmat4 w = cloud.worldTransform();
        const double* b = cloud.container->root->bounds;
        const glm::dvec4 lo = w * glm::dvec4(b[0], b[1], b[2], 1.0);
        const glm::dvec4 hi = w * glm::dvec4(b[3], b[4], b[5], 1.0);
        const double corners[6] = {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z};
        std::memcpy(out, corners, sizeof corners);
        return 0;
    });
}

TARNIX_API void getOrigin(int cloudId, double out[6])
{
    if (!out) return;
    withCloud(cloudId, 0, [&](PointCloud& cloud) {
        // Unlike getBoundingBox, this copies the container's six bounds values as stored, with no
        // world transform.
        std::memcpy(out, cloud.container->bounds, 6 * sizeof(double));
        return 0;
    });
}

TARNIX_API int64_t getPointCount(int cloudId)
{
    return withCloud(cloudId, int64_t{0}, [](PointCloud& cloud) {
        int64_t total = 0;
        // Node counts are added in 64 bits, so the total can exceed the range of int.
        for (const QRNNode* node : cloud.container->nodes) total += node->pointCount;
        return total;
    });
}

TARNIX_API int getNodeCount(int cloudId)
{
    return withCloud(cloudId, 0, [](PointCloud& cloud) { return static_cast<int>(cloud.container->nodes.size()); });
}

TARNIX_API int getVersion(int cloudId)
{
    return withCloud(cloudId, 0, [](PointCloud& cloud) { return cloud.container->header->version; });
}

TARNIX_API int getNodePointCount(int cloudId, int nodeIndex)
{
    return withCloud(cloudId, 0, [&](PointCloud& cloud) {
        const QRNNode* node = nodeAt(cloud, nodeIndex);
        return node ? static_cast<int>(node->pointCount) : 0;
    });
}

TARNIX_API int getNodePoints(double* positions, void* attributes, int cloudId, int nodeIndex, bool toWorld)
{
    return guarded(0, [&] {
        return withCloud(cloudId, 0, [&](PointCloud& cloud) {
            QRNNode* node = nodeAt(cloud, nodeIndex);
            return node ? decodeNode(cloud, *node, positions, attributes, toWorld) : 0;
        });
    });
}

TARNIX_API void getTreeStructure(int cloudId, uint8_t* out)
{
    if (!out) return;
    withCloud(cloudId, 0, [&](PointCloud& cloud) {
        // Writes three bytes per node: childFlags, then the low and high bytes of pointCount. out
        // must hold 3 * node count bytes. A count of 300 gives 0x2C, 0x01, and counts above 65535
        // keep only their low 16 bits.
        for (const QRNNode* node : cloud.container->nodes) {
            *out++ = node->childFlags;
            *out++ = static_cast<uint8_t>(node->pointCount & 0xFF);
            *out++ = static_cast<uint8_t>((node->pointCount >> 8) & 0xFF);
        }
        return 0;
    });
}

TARNIX_API bool isNodeInFrustum(int cloudId, int nodeIndex, const double view[16], const double projection[16])
{
    if (!view || !projection) return false;
    return withCloud(cloudId, false, [&](PointCloud& cloud) {
        const QRNNode* node = nodeAt(cloud, nodeIndex);
        if (!node) return false;
        // clip = projection * view * W, so planes taken from it test the node's box in cloud
        // coordinates directly.
        const glm::dmat4 clip = glm::make_mat4(projection) * glm::make_mat4(view) * cloud.worldTransform();
        const Frustum frustum = Frustum::fromMatrix(clip);
        const double* b = node->bounds;
        // The node counts as inside unless the sphere around the box centre with node->radius lies
        // wholly outside. Bounds from 0 to 2 on each axis give centre (1, 1, 1).
        return !frustum.sphereOutside((b[0] + b[3]) / 2, (b[1] + b[4]) / 2, (b[2] + b[5]) / 2, node->radius);
    });
}

} // extern "C"
