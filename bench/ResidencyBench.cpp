// Residency and level of detail.
//  - one level-of-detail pass over a tree of 1,000,000 nodes with a view
//    that keeps about 5% of them, against a plain pre-order walk testing
//    every node's sphere against the same frustum;
//  - packing a 32,767-point version-30 node against decoding it alone;
//  - a 10,000,000-point cloud seen from afar and then flown into: the time
//    from setCamera until every chosen node is loaded.
#include "BenchFiles.h"
#include "BenchReport.h"
#include "QrnWriter.h"
#include "TarnixEngine.h"
#include "api/Camera.h"
#include "api/Engine.h"
#include "format/ByteIO.h"
#include "format/Frustum.h"
#include "format/PointDecoder.h"
#include "format/QRN.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <unistd.h>

using namespace qrntest;

namespace {

// Each char becomes one wchar_t unchanged, with no multibyte decoding, so the result matches the
// input only for paths made of single-byte characters.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Blocks until the camera, writable and read-only pools all report idle, waited in that order; the
// benches call it after lodPass or setCamera, so work those calls queued has drained before
// counting or timing ends.
void waitLoaded()
{
    auto& e = tarnix::engine();
    e.cameraPool.waitIdle();
    e.writablePool.waitIdle();
    e.readOnlyPool.waitIdle();
}

// ---- A tree of 1,000,000 nodes -----------------------------------------

constexpr int kTreeNodes = 1000000;

// Built once by lodFixture and shared by both tree benches: the cloud's id, the camera the search
// settled on, and how many nodes that camera keeps.
struct LodFixture {
    int id = -1;
    tarnix::SelectionCamera camera;
    size_t kept = 0;
};

// A camera over the middle of the tree; the viewport's pixel count sets how
// much detail a pass keeps.
tarnix::SelectionCamera cameraWith(int pixels)
{
    tarnix::SelectionCamera c;
    c.position = glm::dvec3(500, 200, 150);
    c.view = glm::lookAt(c.position, glm::dvec3(500, 600, 0), glm::dvec3(0, 0, 1));
    c.projection = glm::perspective(glm::radians(60.0), 16.0 / 9.0, 0.1, 100000.0);
    c.viewportPixels = pixels;
    return c;
}

// Counts as kept each node whose windowMask has its low bit set, walking the container's node list
// under a shared registry lock.
size_t keptNodes(int id)
{
    auto& e = tarnix::engine();
    std::shared_lock<tarnix::platform::RwLock> lock(e.registryLock);
    size_t kept = 0;
    for (auto* n : e.find(id)->container->nodes) kept += n->windowMask.load() & 1 ? 1 : 0;
    return kept;
}

// Opens the tree and finds a camera height at which a pass keeps about 5%
// of the nodes; every kept node is then loaded, so timed passes find the
// steady state of a camera that hovers.
LodFixture& lodFixture()
{
    // Static local, so the tree file, engine start and camera search run on the first call only;
    // any later call, including main's, returns the same fixture.
    static LodFixture f = [] {
        LodFixture x;
        const std::string path = bench::balancedTreeFile(kTreeNodes);
        bench::Quiet quiet;
        initEngine();
        x.id = loadPointCloudFile(wide(path).c_str());
        // Geometric bisection on the pixel count between 100 and 1e8. The first mid is sqrt(100 *
        // 1e8) = 100,000. Fewer than 50,000 kept (kTreeNodes / 20) raises lo, otherwise hi drops.
        // Thirty steps shrink the ratio hi / lo from 1e6 to within rounding of 1, taking the kept
        // count to grow with pixels.
        double lo = 100, hi = 1e8;
        for (int i = 0; i < 30; ++i) {
            const double mid = std::sqrt(lo * hi);
            x.camera = cameraWith(static_cast<int>(mid));
            tarnix::lodPass(x.camera, false);
            if (keptNodes(x.id) < kTreeNodes / 20) lo = mid; else hi = mid;
        }
        // Ends on hi, the bound whose passes kept 50,000 or more, so the kept share lands at or
        // just above 5%.
        x.camera = cameraWith(static_cast<int>(hi));
        tarnix::lodPass(x.camera, false);
        waitLoaded();
        // Recounted after the loads finish; this is the figure main prints, e.g. 50,000 kept shows
        // as 5.0%.
        x.kept = keptNodes(x.id);
        return x;
    }();
    return f;
}

void BM_LodPass(benchmark::State& state)
{
    LodFixture& f = lodFixture();
    // Each timed pass starts from the state the previous one left; kept_nodes reports the
    // fixture's count, not a count taken per pass.
    for (auto _ : state) tarnix::lodPass(f.camera, false);
    state.counters["kept_nodes"] = static_cast<double>(f.kept);
}
BENCHMARK(BM_LodPass)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The floor: a pre-order walk of the same tree testing every node's sphere.
size_t walk(const tarnix::QRNNode* n, const tarnix::Frustum& frustum)
{
    // The sphere centre is the midpoint of bounds[k] and bounds[k + 3] on each axis, e.g. 0 and 10
    // give 5.
    const double* b = n->bounds;
    size_t inside = frustum.sphereOutside((b[0] + b[3]) / 2, (b[1] + b[4]) / 2, (b[2] + b[5]) / 2, n->radius) ? 0 : 1;
    // No pruning: children are visited even when the parent's sphere is outside, so every node is
    // tested once and recursion depth equals tree depth.
    for (const tarnix::QRNNode* c : n->childNodes()) inside += walk(c, frustum);
    return inside;
}

void BM_PlainWalk(benchmark::State& state)
{
    LodFixture& f = lodFixture();
    auto& e = tarnix::engine();
    // The shared lock is held across the whole timed loop, so no registry writer can run while the
    // tree is walked.
    std::shared_lock<tarnix::platform::RwLock> lock(e.registryLock);
    tarnix::QRN& tree = *e.find(f.id)->container;
    // Frustum built once from projection times view, outside the loop, so only the walk is timed.
    const tarnix::Frustum frustum = tarnix::Frustum::fromMatrix(f.camera.projection * f.camera.view);
    for (auto _ : state) benchmark::DoNotOptimize(walk(tree.root, frustum));
}
BENCHMARK(BM_PlainWalk)->Unit(benchmark::kMillisecond)->Repetitions(5);

// ---- Packing a 32,767-point node ---------------------------------------

constexpr int kNodePoints = 32767;

struct PackFixture {
    // Keeps node.qrn on disk for as long as the static fixture lives.
    TempDir dir;
    int id = -1;
    tarnix::QRNNode* node = nullptr;
};

PackFixture& packFixture()
{
    static PackFixture f = [] {
        PackFixture x;
        // One node of 32,767 points written as a single-node file, so the container's root is that
        // node.
        TestCloud cloud = bench::terrainLeaf(30, kNodePoints);
        const auto path = x.dir.file("node.qrn");
        writeFile(path, encodeQrn(cloud));
        bench::Quiet quiet;
        initEngine();
        x.id = loadPointCloudFile(path.wstring().c_str());
        auto& e = tarnix::engine();
        std::shared_lock<tarnix::platform::RwLock> lock(e.registryLock);
        // The root pointer is read under the lock; both pack benches then use it without taking
        // the lock.
        x.node = e.find(x.id)->container->root;
        return x;
    }();
    return f;
}

void BM_PackNode(benchmark::State& state)
{
    tarnix::QRNNode* node = packFixture().node;
    // 12 bytes per point, 393,204 bytes in all; the same size goes in both size arguments of
    // packNode.
    std::vector<uint8_t> buffer(12 * kNodePoints);
    for (auto _ : state) {
        node->packNode(buffer.data(), buffer.size(), buffer.size(), false);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * kNodePoints);
}
BENCHMARK(BM_PackNode)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_DecodeNodeAlone(benchmark::State& state)
{
    tarnix::QRNNode* node = packFixture().node;
    std::vector<uint8_t> block;
    // The node's stored block is read once, outside the loop, so disk access is not part of the
    // decode figure.
    node->readData(block);
    std::vector<double> positions(3 * kNodePoints);
    std::vector<uint8_t> attributes(5 * kNodePoints);
    for (auto _ : state) {
        // A fresh decoder each iteration, so each one starts at the block's beginning; output is
        // three doubles and five attribute bytes per point, with a zero origin passed in.
        tarnix::PointDecoder decoder(block.data(), block.size(), node->positionScale, 17, 30, kNodePoints);
        const double origin[3] = {0, 0, 0};
        decoder.decodePointsTo(kNodePoints, positions.data(), origin, attributes.data());
        benchmark::DoNotOptimize(positions.data());
    }
    state.SetItemsProcessed(state.iterations() * kNodePoints);
}
BENCHMARK(BM_DecodeNodeAlone)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// ---- Time to full detail of a 10,000,000-point cloud ---------------------

struct DetailFigures {
    // Written by the last iteration of BM_TimeToFullDetail and printed by main; stays zero if that
    // bench did not run.
    double seconds = 0;
    size_t nodes = 0;
    size_t points = 0;
} detail;

void BM_TimeToFullDetail(benchmark::State& state)
{
    // Static, so the ten-million-point file is generated once per process and reused by all three
    // iterations.
    static const std::string path = bench::terrainFile(10000000);
    bench::Quiet quiet;
    initEngine();
    for (auto _ : state) {
        state.PauseTiming();
        // Opened anew each iteration with timing paused and closed at its end, so every flight
        // starts from a cloud loaded only as far as the far view needed.
        const int id = loadPointCloudFile(wide(path).c_str());
        // From afar, fully loaded.
        glm::dvec3 eye(200, -900, 600);
        glm::dmat4 view = glm::lookAt(eye, glm::dvec3(200, 200, 20), glm::dvec3(0, 0, 1));
        const glm::dmat4 proj = glm::perspective(glm::radians(60.0), 16.0 / 9.0, 0.1, 10000.0);
        setCamera(0, glm::value_ptr(view), glm::value_ptr(proj), glm::value_ptr(eye), 1.0, 1920, true, false);
        waitLoaded();
        // Flown into: low over the terrain.
        eye = glm::dvec3(200, 120, 45);
        view = glm::lookAt(eye, glm::dvec3(200, 220, 20), glm::dvec3(0, 0, 1));
        state.ResumeTiming();
        // Its own steady_clock reading beside the library's timer, because main prints the last
        // iteration's seconds.
        const auto start = std::chrono::steady_clock::now();
        setCamera(0, glm::value_ptr(view), glm::value_ptr(proj), glm::value_ptr(eye), 1.0, 1920, true, false);
        waitLoaded();
        detail.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        {
            auto& e = tarnix::engine();
            std::shared_lock<tarnix::platform::RwLock> lock(e.registryLock);
            // Reset before counting so figures from an earlier iteration don't add up.
            detail.nodes = detail.points = 0;
            for (auto* n : e.find(id)->container->nodes)
                if (n->windowMask.load() & 1) {
                    ++detail.nodes;
                    detail.points += n->pointCount;
                }
        }
        closePointCloud(id);
        state.ResumeTiming();
    }
}
// UseRealTime because the loading runs on pool threads, whose work the main thread's CPU time
// would miss.
BENCHMARK(BM_TimeToFullDetail)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    bench::Collector c;
    bench::runAll(argc, argv, c);
    std::printf("\n== Figures\n");
    const double pass = c.time("BM_LodPass"), plain = c.time("BM_PlainWalk");
    // lodFixture() is static, so this reads the count built during the benches; if both tree
    // benches were filtered out, this call builds the fixture here.
    std::printf("level-of-detail pass over %d nodes keeping %zu (%.1f%%): %.2f ms; plain sphere walk %.2f ms\n",
                kTreeNodes, lodFixture().kept, 100.0 * lodFixture().kept / kTreeNodes, pass * 1e3, plain * 1e3);
    bench::printRatio("pass / plain pre-order sphere walk", pass, plain, 3.0);
    const double pack = c.time("BM_PackNode"), decode = c.time("BM_DecodeNodeAlone");
    std::printf("packNode of a %d-point version-30 node: %.1f us; decoding it alone %.1f us\n", kNodePoints,
                pack * 1e6, decode * 1e6);
    bench::printRatio("packNode / decode alone", pack, decode, 1.3);
    std::printf("10,000,000-point cloud, from afar then flown into: full detail after %.1f ms (%zu nodes, %zu points "
                "chosen)\n",
                detail.seconds * 1e3, detail.nodes, detail.points);
    return 0;
}
