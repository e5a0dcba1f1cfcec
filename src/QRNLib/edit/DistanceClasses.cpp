// Classification by distance from a mesh: for each triangle, a prism of
// half-height `distance` over it; every stored point inside takes the class
// |offset from the triangle's plane| / distance x 15, written into the file.
#include "edit/Proximity.h"

#include "api/Engine.h"
#include "edit/NodeJobs.h"
#include "edit/NodeWriteBack.h"
#include "edit/RecordNode.h"
#include "format/PointDecoder.h"
#include "format/QRN.h"
#include "format/QRNNode.h"
#include "render/ClipBox.h"

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace tarnix {

namespace {

// Set by abortDistanceClasses and cleared at the start of each classifyByDistance call; it is
// checked before each triangle and at the start of each node job.
std::atomic<bool> classifyAbort{false};

struct Prism {
    ClipBoxState box;  // planes 0 .. 4; plane 5 has no normal and passes everything
    glm::dvec3 centroid{0.0};
    glm::dvec3 normal{0.0};
    double distance = 0;
};

// The prism over triangle k with half-height `distance`; false for a
// triangle without area.
bool buildPrism(const glm::dvec3 k[3], double distance, const glm::dmat4& world, Prism& prism)
{
    // The cross product's length is twice the triangle's area, so zero or NaN marks a degenerate
    // triangle.
    const glm::dvec3 cross = glm::cross(k[1] - k[0], k[2] - k[0]);
    const double length = glm::length(cross);
    if (!(length > 0) || !std::isfinite(length)) return false;
    const glm::dvec3 n = cross / length;
    const glm::dvec3 g = (k[0] + k[1] + k[2]) / 3.0;
    ClipBoxState& box = prism.box;
    box.normals[0] = n;
    // Planes 0 and 1 cap the prism at `distance` above and below the centroid, along the
    // triangle's normal.
    box.points[0] = g + distance * n;
    box.normals[1] = -n;
    box.points[1] = g - distance * n;
    for (int e = 0; e < 3; ++e) {
        const glm::dvec3& a = k[e];
        const glm::dvec3& b = k[(e + 1) % 3];
        const glm::dvec3& opposite = k[(e + 2) % 3];
        // The side plane through each edge stands upright on the triangle. It is flipped so its
        // normal points away from the third vertex, outward like the caps.
        glm::dvec3 side = glm::normalize(glm::cross(n, b - a));
        if (glm::dot(side, opposite - a) > 0) side = -side;  // away from the triangle
        box.normals[2 + e] = side;
        box.points[2 + e] = a;
    }
    box.normals[5] = glm::dvec3(0.0);
    box.points[5] = g;
    // Node points are mapped by the cloud's world transform, and the prism's own coordinates are
    // the triangles after `matrix`.
    box.transform = world;
    box.active = true;
    prism.centroid = g;
    prism.normal = n;
    prism.distance = distance;
    return true;
}

// Rewrites the classes of the node's points inside the prism. Only nodes
// whose records carry a class and can be rewritten in place take part.
void classifyNode(QRNNode& node, const Prism& prism, EditJournal* journal)
{
    // Splat nodes and nodes that cannot be rewritten in place are skipped. So is every node once
    // an abort has been requested.
    if (classifyAbort.load() || !inPlaceEditable(node) || node.isSplat) return;
    recordNode(node);
    std::unique_lock<platform::RwLock> guard(node.lock);
    const uint32_t n = node.pointCount;
    if (n == 0) return;
    std::vector<uint8_t> block;
    // Each point record is 17 bytes, with the class in byte 16. A block shorter than that for
    // `pointCount` points is left untouched.
    if (!node.readData(block, true) || block.size() < size_t{17} * n) return;
    const glm::dvec3 minimum(node.bounds[0], node.bounds[1], node.bounds[2]);
    // A point halfway between the plane and a cap gets 0.5 x 15 = 7.5, stored as class 7, or 127
    // when the node version is 17.
    const double scale = node.version == 17 ? 255.0 : 15.0;
    std::vector<std::pair<uint32_t, uint8_t>> classes;
    PointDecoder decoder(block.data(), block.size(), node.positionScale, node.bytesPerPoint, node.version, n);
    decoder.decodePoints(n, [&](uint32_t i, double x, double y, double z, const uint8_t*) {
        const glm::dvec3 p = glm::dvec3(x, y, z) + minimum;
        if (i >= n || !prism.box.pointInside(p)) return;
        const glm::dvec3 w = glm::dvec3(prism.box.transform * glm::dvec4(p, 1.0));
        // A point on the plane gets 0, and one at a cap gets the full scale. The clamp keeps the
        // cast within a byte.
        const double value = std::abs(glm::dot(w - prism.centroid, prism.normal)) / prism.distance * scale;
        classes.emplace_back(i, static_cast<uint8_t>(std::clamp(static_cast<int>(value), 0, 255)));
    });
    if (decoder.failed() || classes.empty()) return;  // a damaged node is left as it is
    // Classes are written only after a decode without failure, so a node is never half rewritten.
    for (const auto& [i, value] : classes) block[size_t{17} * i + 16] = value;
    writeBack(node, block, journal);
}

void classifyWalk(QRNNode& node, const Prism& prism, EditJournal* journal, NodeJobs& jobs)
{
    const double* b = node.bounds;
    const glm::dvec3 centre((b[0] + b[3]) / 2, (b[1] + b[4]) / 2, (b[2] + b[5]) / 2);
    // A node whose bounding sphere gets 0 from the prism is skipped together with its whole
    // subtree.
    if (prism.box.classifySphere(centre, node.radius) == 0) return;
    for (QRNNode* child : node.childNodes()) classifyWalk(*child, prism, journal, jobs);
    QRNNode* target = &node;
    // Pointers are captured because the prism outlives the jobs: the caller waits for them before
    // it goes out of scope.
    const Prism* shape = &prism;
    jobs.submit(node, [target, shape, journal] { classifyNode(*target, *shape, journal); });
}

} // namespace

void classifyByDistance(const double* triangles, int triangleCount, const double matrix[16], double distance)
{
    // The registry lock is held shared for the whole call, so clouds stay registered while jobs
    // run.
    std::shared_lock<platform::RwLock> lock(engine().registryLock);
    classifyAbort = false;
    // `!(distance > 0)` also rejects NaN and guards the division by `distance` in classifyNode.
    if (!triangles || triangleCount <= 0 || !matrix || !(distance > 0)) return;
    const glm::dmat4 m = glm::make_mat4(matrix);
    EditSession session;
    for (auto& cloud : engine().cloudRegistry) {
        if (!cloud->enabled.load() || !cloud->container || !cloud->container->valid || !cloud->container->root)
            continue;
        const glm::dmat4 world = cloud->worldTransform();
        EditJournal* journal = session.journalFor(*cloud);
        for (int j = 0; j < triangleCount && !classifyAbort.load(); ++j) {
            glm::dvec3 k[3];
            for (int c = 0; c < 3; ++c) {
                // Triangles are packed as 9 doubles each, 3 per vertex, and are mapped by `matrix`
                // read as glm::make_mat4 reads it.
                const double* v = triangles + 9 * size_t(j) + 3 * c;
                k[c] = glm::dvec3(m * glm::dvec4(v[0], v[1], v[2], 1.0));
            }
            Prism prism;
            if (!buildPrism(k, distance, world, prism)) continue;
            NodeJobs jobs;
            classifyWalk(*cloud->container->root, prism, journal, jobs);
            // Waiting after each triangle keeps the prism alive for its jobs. A point inside two
            // prisms keeps the later triangle's class.
            jobs.wait();
        }
    }
}

void abortDistanceClasses()
{
    classifyAbort = true;
    Engine& e = engine();
    {
        std::shared_lock<platform::RwLock> lock(e.registryLock);
        if (e.cloudRegistry.empty()) return;
    }
    // Each pool is drained by refusing new jobs and waiting until idle. The pool's earlier
    // accepting state is then put back, so a pool that was closed stays closed.
    for (ThreadPool* pool : {&e.writablePool, &e.readOnlyPool}) {
        const bool was = pool->accepting();
        pool->setAccepting(false);
        pool->waitIdle();
        pool->setAccepting(was);
    }
}

} // namespace tarnix
