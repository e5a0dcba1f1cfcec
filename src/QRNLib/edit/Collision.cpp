// Cloud-to-cloud and mesh-to-cloud collisions on the packed copies: whole
// subtrees are dismissed by their bounding spheres, the points that remain
// are thinned (every 25th for clouds, every 10th for meshes).
#include "edit/Proximity.h"

#include "api/Engine.h"
#include "edit/NodeJobs.h"
#include "format/NodeCacheState.h"
#include "format/PackedRecords.h"
#include "format/QRN.h"
#include "format/QRNNode.h"

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace tarnix {

namespace {

// The positions found by the jobs of one query, bounded by its maximum.
class Results {
public:
    // A negative maximum becomes 0, so the results are full from the start.
    explicit Results(int maximum) : maximum_(static_cast<size_t>(maximum > 0 ? maximum : 0)) {}
    bool full() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Each position takes three doubles, so the limit is 3 × maximum entries.
        return positions_.size() >= 3 * maximum_;
    }
    void add(const glm::dvec3& p)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // full and add are separate calls from several jobs, so the limit is checked again under
        // the lock.
        if (positions_.size() >= 3 * maximum_) return;
        positions_.insert(positions_.end(), {p.x, p.y, p.z});
    }
    std::vector<double> take()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return std::move(positions_);
    }

private:
    mutable std::mutex mutex_;
    size_t maximum_;
    std::vector<double> positions_;
};

bool packed(QRNNode& node)
{
    NodeCacheState* state = node.existingCacheState();
    return state && state->loaded.load();
}

glm::dvec3 worldCentre(const QRNNode& node, const glm::dmat4& w)
{
    const double* b = node.bounds;
    return glm::dvec3(w * glm::dvec4((b[0] + b[3]) / 2, (b[1] + b[4]) / 2, (b[2] + b[5]) / 2, 1.0));
}

double worldLength(const glm::dmat4& w, double length)
{
    // The length goes through the matrix as a z direction (w = 0), so only the scale along z is
    // applied.
    return glm::length(glm::dvec3(w * glm::dvec4(0.0, 0.0, length, 0.0)));
}

// Every `stride`-th record of the node's packed copy, in cloud coordinates.
std::vector<glm::dvec3> samples(QRNNode& node, size_t stride)
{
    std::vector<glm::dvec3> out;
    NodeCacheState* state = node.existingCacheState();
    if (!state) return out;
    std::lock_guard<std::mutex> guard(state->stateMutex);
    if (!state->loaded.load()) return out;
    // The record count is capped by splatOffset, the buffer size and the node's packed count.
    const size_t available = std::min(static_cast<size_t>(state->splatOffset), state->buffer.size()) / kPointRecordBytes;
    const size_t n = std::min<size_t>(node.packedCount(), available);
    const double step = node.quantStep;
    // Sampling every stride-th record: 100 records with stride 25 give indices 0, 25, 50, 75, and
    // the reserve of 100 / 25 + 1 covers them.
    out.reserve(n / stride + 1);
    for (size_t i = 0; i < n; i += stride) {
        uint16_t q[3];
        // memcpy reads the quantized coordinates without relying on the buffer's alignment.
        std::memcpy(q, &state->buffer[i * kPointRecordBytes], sizeof q);
        out.emplace_back(q[0] * step + node.bounds[0], q[1] * step + node.bounds[1], q[2] * step + node.bounds[2]);
    }
    return out;
}

// References shared by every job of one walk; cloudCollision keeps the referenced objects alive
// until jobs.wait returns.
struct Pair {
    const glm::dmat4& wa;
    const glm::dmat4& wb;
    Results& results;
    NodeJobs& jobs;
};

void collisionTest(QRNNode& a, QRNNode& b, const glm::dmat4& wa, const glm::dmat4& wb, Results& results)
{
    // Contact distance is the two radii summed over 75 and scaled by a's transform: radii 3 and
    // 4.5 give 7.5 / 75 = 0.1.
    const double contact = worldLength(wa, (double(a.radius) + double(b.radius)) / 75.0);
    const double rb = worldLength(wb, b.radius);
    const glm::dvec3 cb = worldCentre(b, wb);
    const std::vector<glm::dvec3> pa = samples(a, 25);
    // b's samples are moved into world space once, since the inner loop visits them for every
    // sample of a.
    std::vector<glm::dvec3> pb = samples(b, 25);
    for (glm::dvec3& r : pb) r = glm::dvec3(wb * glm::dvec4(r, 1.0));
    for (const glm::dvec3& p : pa) {
        const glm::dvec3 q = glm::dvec3(wa * glm::dvec4(p, 1.0));
        // Samples of a outside b's world sphere cannot touch b and are skipped.
        if (glm::length(q - cb) >= rb) continue;
        for (const glm::dvec3& r : pb) {
            if (glm::length(r - q) >= contact) continue;
            // A point of a is added once for each sample of b within contact, so one position can
            // appear several times.
            if (results.full()) return;
            results.add(q);
        }
    }
}

bool pairWalk(QRNNode& a, QRNNode& b, Pair& pair)
{
    if (pair.results.full()) return false;
    const double ra = worldLength(pair.wa, a.radius), rb = worldLength(pair.wb, b.radius);
    // Disjoint bounding spheres end this branch of the walk with false.
    if (glm::length(worldCentre(a, pair.wa) - worldCentre(b, pair.wb)) > ra + rb) return false;
    if (packed(a) && packed(b)) {
        QRNNode* na = &a;
        QRNNode* nb = &b;
        const glm::dmat4* wa = &pair.wa;
        const glm::dmat4* wb = &pair.wb;
        Results* results = &pair.results;
        // Raw pointers are captured because the job runs after this frame returns; they point into
        // the walk's shared state and nodes.
        pair.jobs.submit(a, [na, nb, wa, wb, results] { collisionTest(*na, *nb, *wa, *wb, *results); });
        return true;
    }
    bool any = false;
    for (QRNNode* child : a.childNodes()) any |= pairWalk(*child, b, pair);
    if (!any)
        for (QRNNode* child : b.childNodes()) pairWalk(a, *child, pair);
    // True once the spheres overlap, even when nothing was submitted below.
    return true;
}

bool usable(const PointCloud& cloud)
{
    return cloud.enabled.load() && cloud.container && cloud.container->valid && cloud.container->root;
}

// Counts a job out when its pool lets go of it, whether it ran or was
// dropped.
class CountOut {
public:
    // Held through a shared_ptr in a job, so the destructor runs when the pool releases the last
    // copy.
    CountOut(std::mutex* mutex, std::condition_variable* done, int* outstanding)
        : mutex_(mutex), done_(done), outstanding_(outstanding)
    {
    }
    ~CountOut()
    {
        std::lock_guard<std::mutex> guard(*mutex_);
        // The last job out wakes the waiting caller, with the count changed under the mutex.
        if (--*outstanding_ == 0) done_->notify_all();
    }
    CountOut(const CountOut&) = delete;
    CountOut& operator=(const CountOut&) = delete;

private:
    std::mutex* mutex_;
    std::condition_variable* done_;
    int* outstanding_;
};

struct Triangle {
    glm::dvec3 k[3];
};

bool meshWalk(QRNNode& n, const glm::dmat4& w, const Triangle& t, Results& results)
{
    // A node without a packed copy ends its branch and counts as no overlap.
    if (!packed(n)) return false;
    const glm::dvec3 c = worldCentre(n, w);
    const double r = worldLength(w, n.radius);
    // The node is skipped only when all three vertices lie outside its world sphere; the
    // triangle's edges and face are not tested.
    if (glm::length(t.k[0] - c) >= r && glm::length(t.k[1] - c) >= r && glm::length(t.k[2] - c) >= r) return false;
    bool any = false;
    for (QRNNode* child : n.childNodes()) any |= meshWalk(*child, w, t, results);
    // Samples are tested only at the deepest overlapping nodes, against a radius of one 25th of
    // the node's sphere around each vertex.
    if (!any) {
        const double near = r / 25.0;
        for (const glm::dvec3& p : samples(n, 10)) {
            const glm::dvec3 q = glm::dvec3(w * glm::dvec4(p, 1.0));
            if (glm::length(q - t.k[0]) < near || glm::length(q - t.k[1]) < near || glm::length(q - t.k[2]) < near)
                results.add(q);
        }
    }
    return true;
}

} // namespace

std::vector<double> cloudCollision(int cloudA, int cloudB, int maxResults)
{
    if (maxResults <= 0) return {};
    Results results(maxResults);
    // The shared registry lock is held until return, across the wait, so the clouds stay
    // registered while jobs run.
    std::shared_lock<platform::RwLock> lock(engine().registryLock);
    PointCloud* a = nullptr;
    PointCloud* b = nullptr;
    for (auto& cloud : engine().cloudRegistry) {
        if (!usable(*cloud)) continue;
        // With cloudA equal to cloudB only a is set, so b stays null and the result is empty.
        if (cloud->id == cloudA)
            a = cloud.get();
        else if (cloud->id == cloudB)
            b = cloud.get();
    }
    if (!a || !b) return {};
    // The transforms live in locals that the jobs reach by pointer.
    const glm::dmat4 wa = a->worldTransform(), wb = b->worldTransform();
    NodeJobs jobs;
    Pair pair{wa, wb, results, jobs};
    pairWalk(*a->container->root, *b->container->root, pair);
    jobs.wait();
    return results.take();
}

std::vector<double> meshCollision(int cloudId, int maxResults, const double* triangles, int triangleCount,
                                  const double matrix[16])
{
    if (maxResults <= 0 || !triangles || triangleCount <= 0 || !matrix) return {};
    ThreadPool& pool = engine().collisionPool();
    Results results(maxResults);
    std::shared_lock<platform::RwLock> lock(engine().registryLock);
    PointCloud* cloud = nullptr;
    for (auto& c : engine().cloudRegistry)
        if (c->id == cloudId && usable(*c)) {
            cloud = c.get();
            break;
        }
    if (!cloud) return {};
    const glm::dmat4 w = cloud->worldTransform();
    const glm::dmat4 m = glm::make_mat4(matrix);
    QRNNode* root = cloud->container->root;
    // Each job counts itself out, so this call waits for its own jobs only.
    std::mutex mutex;
    std::condition_variable done;
    // The count is set to every triangle before any job is submitted, so an early finisher cannot
    // reach zero.
    int outstanding = triangleCount;
    for (int j = 0; j < triangleCount; ++j) {
        Triangle t;
        for (int k = 0; k < 3; ++k) {
            // Triangles are 9 doubles each: vertex 1 of triangle 2 starts at offset 18 + 3 = 21,
            // and the matrix moves it into world space.
            const double* v = triangles + 9 * size_t(j) + 3 * k;
            t.k[k] = glm::dvec3(m * glm::dvec4(v[0], v[1], v[2], 1.0));
        }
        auto counter = std::make_shared<CountOut>(&mutex, &done, &outstanding);
        // w and results are captured by reference; the wait below keeps them alive until every job
        // is counted out.
        pool.submit([t, root, &w, &results, counter] { meshWalk(*root, w, t, results); });
    }
    std::unique_lock<std::mutex> guard(mutex);
    done.wait(guard, [&] { return outstanding == 0; });
    return results.take();
}

} // namespace tarnix
