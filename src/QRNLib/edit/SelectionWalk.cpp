// The region walks of a selection: whole nodes are decided from their
// bounding spheres, and only nodes that straddle the region (or the clip
// box, or need a per-point filter) are decoded, one job per node.
#include "edit/NodeSelection.h"
#include "edit/Paint.h"
#include "edit/RecordNode.h"
#include "edit/Regions.h"
#include "edit/SelectionContext.h"
#include "format/PointDecoder.h"
#include "format/QRNNode.h"

#include <glm/glm.hpp>

#include <mutex>
#include <shared_mutex>

namespace tarnix {

// bounds holds the minimum corner at 0-2 and the maximum at 3-5: bounds (0,0,0, 2,4,6) give centre
// (1,2,3).
glm::dvec3 nodeCentre(const QRNNode& node)
{
    const double* b = node.bounds;
    return {(b[0] + b[3]) / 2, (b[1] + b[4]) / 2, (b[2] + b[5]) / 2};
}

int SelectionContext::clipResult(const QRNNode& node) const
{
    // The walks drop a node on 0 and decide it as a whole only on 2.
    return clip.active ? clip.classifySphere(nodeCentre(node), node.radius) : 2;
}

namespace {

// Colour, intensity and class bytes of a splat for the point filters.
void splatBytes(const float* a, uint8_t out[5])
{
    // The same mapping as the read path: f = 0 gives 128, results clamp to 0-255 and NaN gives 0.
    // Intensity and class are 0, so a class filter tests class 0 for every splat.
    for (int c = 0; c < 3; ++c) {
        const float v = std::round(a[c] * 38.25f + 127.5f);
        out[c] = !(v >= 0.0f) ? 0 : v >= 255.0f ? 255 : static_cast<uint8_t>(v);
    }
    out[3] = 0;
    out[4] = 0;
}

// The per-point job: decodes the node, tests every point against the
// region and the filters, then sets, clears or paints the points that pass.
template <class Region>
void pointJob(QRNNode& node, SelectionContext& ctx, Region region)
{
    const uint32_t n = node.pointCount;
    if (n == 0) return;
    // Buffers reused from node to node on each worker.
    thread_local std::vector<uint8_t> block;
    thread_local std::vector<uint32_t> hits;
    if (!node.readData(block)) return;
    PointDecoder decoder(block.data(), block.size(), node.positionScale, node.bytesPerPoint, node.version, n);
    // One bit per point in (n + 31) / 32 words: n = 70 gives 3 words, and point 37 sets bit 5 of
    // word 1.
    hits.assign((n + 31) / 32, 0u);
    const glm::dvec3 minimum(node.bounds[0], node.bounds[1], node.bounds[2]);
    auto test = [&](uint32_t i, double x, double y, double z, const uint8_t* attr) {
        if (i >= n) return;
        const glm::dvec3 p = glm::dvec3(x, y, z) + minimum;
        // A point is hit when the region holds and it passes the clip, match and class tests; the
        // position is rebuilt by adding the node's minimum corner.
        if (region(p) && ctx.passesFilters(p, attr)) hits[i >> 5] |= 1u << (i & 31);
    };
    if (node.isSplat) {
        decoder.decodeSplats(n, [&](uint32_t i, double x, double y, double z, const float* a) {
            uint8_t bytes[5];
            splatBytes(a, bytes);
            test(i, x, y, z, bytes);
        });
    } else {
        decoder.decodePoints(n, test);
    }
    if (decoder.failed()) return;  // a damaged node is left as it is
    // With the painter armed the hits are painted through ctx.journal and the selection bits stay
    // as they are.
    if (ctx.editor.armed) {
        paintNodePoints(node, hits, ctx.editor, ctx.journal);
        return;
    }
    {
        // The bitset is sized to n under the exclusive lock, then hits are cleared from it on
        // deselect or merged into it otherwise; refreshSelection runs after the lock is released.
        std::unique_lock<platform::RwLock> guard(node.lock);
        NodeSelection& s = node.selection;
        s.ensure(n);
        if (ctx.deselect)
            for (size_t w = 0; w < hits.size(); ++w) s.words[w] &= ~hits[w];
        else
            for (size_t w = 0; w < hits.size(); ++w) s.words[w] |= hits[w];
    }
    node.refreshSelection();
}

// Sizes the node's storage before its job runs, so a reader sees the node
// as touched at once.
void ensureStorage(QRNNode& node)
{
    std::unique_lock<platform::RwLock> guard(node.lock);
    node.selection.ensure(node.pointCount);
}

// Deselect comes before painting, so a deselect with the painter armed clears the subtree instead
// of painting it.
void wholeSubtree(QRNNode& node, SelectionContext& ctx)
{
    if (ctx.deselect)
        node.clearSelection();
    else if (ctx.editor.armed)
        paintAllPoints(node, ctx);
    else
        node.selectAll();
}

} // namespace

void QRNNode::selectPointsByCube(const PlaneSet& planes, SelectionContext& ctx)
{
    const int t = ctx.clipResult(*this);
    if (t == 0) return;
    const glm::dvec3 c = nodeCentre(*this);
    const double r = radius;
    bool straddled = false, outsideBox = false;
    // With node radius r = 1, d = 0.5 straddles the plane; d = 3 puts the sphere wholly outside
    // the box and ends the loop; d = -3 leaves it inside that plane.
    for (int k = 0; k < 6; ++k) {
        const double d = glm::dot(c - planes.points[k], planes.normals[k]);
        if (std::abs(d) < r) {
            straddled = true;
        } else if (d > r) {
            outsideBox = true;
            break;
        }
    }
    if (!straddled) {
        if (outsideBox != ctx.outside) return;  // wholly on the side not taken
        if (t == 2 && ctx.noPointFilters()) {
            wholeSubtree(*this, ctx);
            return;
        }
    }
    // A node that recordNode refuses is skipped along with its subtree. Children are walked before
    // this node's job is queued, and the job keeps pointers to planes and ctx, so both must
    // outlive ctx.jobs.wait().
    if (!recordNode(*this)) return;
    for (QRNNode* child : childNodes()) child->selectPointsByCube(planes, ctx);
    if (pointCount == 0) return;
    ensureStorage(*this);
    const bool outside = ctx.outside;
    const PlaneSet* set = &planes;
    SelectionContext* context = &ctx;
    QRNNode* node = this;
    ctx.jobs.submit(*this, [node, context, set, outside] {
        pointJob(*node, *context, [set, outside](const glm::dvec3& p) { return set->inside(p) != outside; });
    });
}

void QRNNode::selectPointsBySphere(const Sphere& sphere, SelectionContext& ctx)
{
    const int t = ctx.clipResult(*this);
    if (t == 0) return;
    const double r = radius;
    // With sphere radius R = 10 and node radius 2: b = 13 exceeds 12, so the node is dropped; b =
    // 7 meets 10 >= 9, so the node lies wholly inside. ctx.outside is never read here.
    const double b = glm::length(nodeCentre(*this) - sphere.centre);
    if (b > sphere.radius + r) return;
    if (sphere.radius >= r + b && t == 2 && ctx.noPointFilters()) {
        wholeSubtree(*this, ctx);
        return;
    }
    if (!recordNode(*this)) return;
    for (QRNNode* child : childNodes()) child->selectPointsBySphere(sphere, ctx);
    if (pointCount == 0) return;
    ensureStorage(*this);
    const Sphere* s = &sphere;
    SelectionContext* context = &ctx;
    QRNNode* node = this;
    ctx.jobs.submit(*this, [node, context, s] {
        pointJob(*node, *context, [s](const glm::dvec3& p) { return glm::length(p - s->centre) <= s->radius; });
    });
}

void QRNNode::selectPointsByPolygon(const PolygonSelection& polygon, SelectionContext& ctx)
{
    const int t = ctx.clipResult(*this);
    if (t == 0) return;
    const int a = polygon.classify(nodeCentre(*this), radius);
    // A node is decided as a whole only when the clip box holds all of it, there are no per-point
    // filters and it lies wholly on the side taken.
    if (t == 2 && ctx.noPointFilters() && ((a == 2 && !ctx.outside) || (a == 0 && ctx.outside))) {
        wholeSubtree(*this, ctx);
        return;
    }
    const bool accepted = recordNode(*this);
    // Otherwise the node is walked when recordNode accepts it and it touches the polygon on an
    // inside selection, when part of it may lie outside on an outside selection, or when it
    // straddles the clip box.
    if (!((accepted && a != 0 && !ctx.outside) || (ctx.outside && a != 2) || t == 1)) return;
    for (QRNNode* child : childNodes()) child->selectPointsByPolygon(polygon, ctx);
    if (pointCount == 0) return;
    ensureStorage(*this);
    const bool outside = ctx.outside;
    const PolygonSelection* shape = &polygon;
    SelectionContext* context = &ctx;
    QRNNode* node = this;
    ctx.jobs.submit(*this, [node, context, shape, outside] {
        pointJob(*node, *context, [shape, outside](const glm::dvec3& p) { return shape->inside(p) != outside; });
    });
}

void QRNNode::selectAll()
{
    // Each node is recorded before its bits below pointCount are filled, then each child does the
    // same.
    recordNode(*this);
    {
        std::unique_lock<platform::RwLock> guard(lock);
        selection.fill(pointCount);
    }
    refreshSelection();
    for (QRNNode* child : childNodes()) child->selectAll();
}

void QRNNode::clearSelection()
{
    bool had;
    {
        // Storage is tested under a shared lock first, so a node with nothing stored is neither
        // recorded nor refreshed; its children are still visited.
        std::shared_lock<platform::RwLock> guard(lock);
        had = selection.hasStorage();
    }
    if (had) {
        recordNode(*this);
        {
            std::unique_lock<platform::RwLock> guard(lock);
            selection.release();
        }
        refreshSelection();
    }
    for (QRNNode* child : childNodes()) child->clearSelection();
}

void QRNNode::invertSelection()
{
    recordNode(*this);
    {
        std::unique_lock<platform::RwLock> guard(lock);
        // A node without storage has nothing selected, so inverting fills it; otherwise the bits
        // below pointCount are flipped.
        if (selection.hasStorage())
            selection.flip(pointCount);
        else
            selection.fill(pointCount);
    }
    refreshSelection();
    for (QRNNode* child : childNodes()) child->invertSelection();
}

} // namespace tarnix
