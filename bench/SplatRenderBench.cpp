// Drawing Gaussian splats, at 1280 x 720 with 1,000,000 splats in view:
//  - render() with a camera that changes every frame (key, histogram,
//    scan and scatter passes, then the draw), against render() of the same
//    records drawn as points (splat mode off; target: at most 4 times on a
//    software renderer);
//  - render() with an unchanged camera (the sort is kept, only the draw),
//    against the changed camera.
// Each frame ends with glFinish, so the times include the GPU's work.
#include "BenchReport.h"
#include "GlHarness.h"
#include "QrnWriter.h"
#include "TarnixEngine.h"
#include "render/SplatRenderer.h"
#include "render/VRAMPool.h"

#include <GL/glew.h>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>

using namespace qrntest;

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kSplats = 1000000;
constexpr int kDepth = 4;  // 31 nodes

// Splats over a wavy terrain of 64 x 32 units, in a binary tree split
// along x and y in turn.
TestCloud terrain()
{
    TestCloud cloud;
    cloud.version = 200;
    const double box[6] = {0, 0, 0, 64, 32, 16};
    std::copy(box, box + 6, cloud.box);
    // 2^(kDepth + 1) - 1 = 31 for depth 4, the node count of a full binary tree.
    const int nodes = (1 << (kDepth + 1)) - 1;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int remaining = kSplats;
    // Recursive pre-order builder: each node is appended before its two children, so cloud.nodes
    // ends up in pre-order.
    std::function<void(int, const double*)> add = [&](int level, const double* b) {
        // The split axis alternates: level 0 splits x, level 1 splits y, and so on.
        const int axis = level % 2;
        TestNode node;
        // Leaves (level kDepth) get no 3 bits, and the 4 or 8 bit follows the split axis.
        node.childFlags = static_cast<uint8_t>((level < kDepth ? 3 : 0) | (axis == 0 ? 4 : 8));
        node.step = 10;
        // Each node gets 1,000,000 / 31 = 32,258 points except the 31st appended, which takes the
        // remainder, 1,000,000 - 30 * 32,258 = 32,260, so the total is exactly kSplats.
        const int count = cloud.nodes.size() + 1 == size_t(nodes) ? remaining : kSplats / nodes;
        remaining -= count;
        node.points.reserve(size_t(count));
        for (int i = 0; i < count; ++i) {
            const double x = b[0] + unit(rng) * (b[3] - b[0]), y = b[1] + unit(rng) * (b[4] - b[1]);
            // Heights of 8 ± 3 stay inside the box's z range of 0 to 16.
            const double z = 8 + 3 * std::sin(x / 5) * std::cos(y / 4);
            TestPoint p;
            // Points are stored relative to the node's box corner b[0..2].
            p.x = x - b[0];
            p.y = y - b[1];
            p.z = z - b[2];
            p.splat[0] = float(std::sin(x / 7));
            p.splat[1] = float(std::cos(y / 5));
            p.splat[2] = float(z / 8 - 1);
            p.splat[3] = 2.0f;
            p.splat[4] = p.splat[5] = -3.5f;
            p.splat[6] = -5.0f;
            p.splat[10] = 1.0f;
            for (int k = 11; k < 56; ++k) p.splat[k] = float(unit(rng) * 0.4 - 0.2);
            node.points.push_back(p);
        }
        cloud.nodes.push_back(std::move(node));
        if (level < kDepth) {
            double lower[6], upper[6];
            std::copy(b, b + 6, lower);
            std::copy(b, b + 6, upper);
            // For example, the root's x range of 0 to 64 splits at 32, and its children then split
            // y from 0 to 32 at 16.
            const double mid = (b[axis] + b[axis + 3]) / 2;
            lower[axis + 3] = mid;
            upper[axis] = mid;
            add(level + 1, lower);
            add(level + 1, upper);
        }
    };
    add(0, box);
    return cloud;
}

struct Scene {
    TempDir dir;
    int id = -1;
    View view;
    std::unique_ptr<HostFramebuffer> host;
    glm::dmat4 viewMatrix{1.0}, nudged{1.0}, projection{1.0};
    int viewport[4] = {0, 0, kWidth, kHeight};

    Scene()
    {
        // With overwrite 0, a value already in the environment wins over 512.
        setenv(tarnix::VRAMPool::kCapVariable, "512", 0);
        if (!GlContext::shared().ok()) {
            std::fprintf(stderr, "no OpenGL context: %s\n", GlContext::shared().description().c_str());
            std::exit(1);
        }
        initEngine();
        view.width = kWidth;
        view.height = kHeight;
        view.eye = glm::dvec3(32, -14, 44);
        view.target = glm::dvec3(32, 16, 8);
        view.up = glm::dvec3(0, 0, 1);
        view.fovDegrees = 50;
        host = std::make_unique<HostFramebuffer>(kWidth, kHeight);
        viewMatrix = view.viewMatrix();
        View moved = view;
        // The eye moves 0.01 in x, so nudged differs from viewMatrix while the picture stays
        // nearly the same.
        moved.eye.x += 0.01;
        nudged = moved.viewMatrix();
        projection = view.projection();
        {
            TestCloud cloud = terrain();
            const auto path = dir.file("splats.qrn");
            writeFile(path, encodeQrn(cloud));
            id = loadPointCloudFile(path.wstring().c_str());
        }
        properties(true);
        setCamera(0, glm::value_ptr(viewMatrix), glm::value_ptr(projection), glm::value_ptr(view.eye), 1.0, kWidth,
                  true, true);
        useCamera(viewMatrix);
        // Until every splat is uploaded and sorted.
        for (int frame = 0; frame < 400; ++frame) {
            drawFrame();
            // Stops once the renderer counts every splat and at least four frames (0 to 3) have
            // run; after 400 frames the loop ends without any error.
            if (tarnix::splatRenderer().stats().gaussianCount >= uint64_t(kSplats) && frame > 2) break;
        }
    }

    void properties(bool splatMode)
    {
        // splatMode is the only argument that changes between benches.
        setPointCloudProperties(id, 30, 2, 5, 1, false, 0, 0, 0, 0, 0, 0, false, false, 1000, 0.25f, 0.5f, 0,
                                splatMode, 0, 0, 0, 0);
    }
    void useCamera(const glm::dmat4& m)
    {
        // The same viewport array is passed for both viewport arguments.
        setRenderCamera(0, glm::value_ptr(m), glm::value_ptr(projection), viewport, viewport, 0,
                        glm::value_ptr(view.light), false);
    }
    void drawFrame()
    {
        const uint8_t clear[4] = {0, 0, 0, 255};
        host->clear(clear);
        host->bind();
        render();
        // Waits for the GPU, so each frame's time includes its work.
        glFinish();
    }
};

Scene& scene()
{
    static Scene s;
    return s;
}

void BM_SplatsCameraChanged(benchmark::State& state)
{
    Scene& s = scene();
    s.properties(true);
    bool odd = false;
    for (auto _ : state) {
        // Alternates between the two matrices, so each frame's camera differs from the previous
        // frame's.
        s.useCamera((odd = !odd) ? s.nudged : s.viewMatrix);
        s.drawFrame();
    }
    // gaussianCount is read after the loop, padding slots included.
    state.counters["slots"] = double(tarnix::splatRenderer().stats().gaussianCount);
}
BENCHMARK(BM_SplatsCameraChanged)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_SplatsCameraUnchanged(benchmark::State& state)
{
    Scene& s = scene();
    s.properties(true);
    s.useCamera(s.viewMatrix);
    // One untimed frame with viewMatrix puts its sort before the loop; the sorts counter then
    // counts only sorts made during timed frames.
    s.drawFrame();
    const uint64_t sorts = tarnix::splatRenderer().stats().sorts;
    for (auto _ : state) s.drawFrame();
    state.counters["sorts"] = double(tarnix::splatRenderer().stats().sorts - sorts);
}
BENCHMARK(BM_SplatsCameraUnchanged)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_SameRecordsAsPoints(benchmark::State& state)
{
    Scene& s = scene();
    s.properties(false);
    bool odd = false;
    for (auto _ : state) {
        s.useCamera((odd = !odd) ? s.nudged : s.viewMatrix);
        s.drawFrame();
    }
    // Restores splat mode, so later benches find the scene as they expect it.
    s.properties(true);
}
BENCHMARK(BM_SameRecordsAsPoints)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char** argv)
{
    scene();  // the context, the splats, their upload and first sort, before any timing
    bench::Collector c;
    bench::runAll(argc, argv, c);
    const double changed = c.time("BM_SplatsCameraChanged/min_time:3.000");
    const double unchanged = c.time("BM_SplatsCameraUnchanged/min_time:3.000");
    const double points = c.time("BM_SameRecordsAsPoints/min_time:3.000");
    std::printf("\n== Figures (%d x %d, %s)\n", kWidth, kHeight, GlContext::shared().description().c_str());
    std::printf("%d splats (%.0f slots with the pages' padding)\n", kSplats,
                c.counters["BM_SplatsCameraChanged/min_time:3.000/slots"]);
    std::printf("render(), camera changed every frame (sort and draw): %.2f ms per frame\n", changed * 1e3);
    std::printf("render(), camera unchanged (draw only):               %.2f ms per frame\n", unchanged * 1e3);
    std::printf("render() of the same records as points:               %.2f ms per frame\n", points * 1e3);
    bench::printRatio("splats with a changed camera / the same records as points", changed, points, 4.0);
    // Falls back to 0 when the changed-camera time is zero, avoiding a division by zero.
    const double ratio = changed > 0 ? unchanged / changed : 0.0;
    std::printf("%-60s %8.3f\n", "unchanged camera / changed camera", ratio);
    return 0;
}
