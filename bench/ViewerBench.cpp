// The viewer's frame at 1200 x 900 with a 1,000,000-point cloud, in a hidden
// window:
//  - the whole frame (camera, engine calls, grid, logo, control panel)
//    against the engine's render() alone for the same view (target: at most
//    1.15 times: the viewer's own work must stay small);
//  - the time from opening the cloud to the first fully loaded frame (no
//    node entered or left the engine's cache for half a second after it).
// Each frame ends with glFinish, so the times include the GPU's work.
#include "BenchReport.h"
#include "QrnWriter.h"
#include "TarnixEngine.h"
#include "app/EngineBinding.h"
#include "app/Viewer.h"
#include "app/ViewerApp.h"

#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kWidth = 1200, kHeight = 900;

struct Scene {
    qrntest::TempDir dir;
    std::unique_ptr<viewer::ViewerApp> app;
    double loadSeconds = 0;

    Scene()
    {
        setenv("TARNIX_GPU_POOL_MIB", "256", 0);
        setenv("TARNIX_UPDATE_SITE", "", 0);
        setenv("TARNIX_LOG", "0", 0);
        if (!glfwInit()) {
            std::fprintf(stderr, "no display: run under xvfb-run\n");
            std::exit(1);
        }
        // 63 nodes of 15,873 points: 999,999 points in a unit cube.
        qrntest::TestCloud cloud = qrntest::makeCloud(20, 5, 15873);
        const auto path = dir.file("million.qrn");
        qrntest::writeFile(path, qrntest::encodeQrn(cloud));

        viewer::Options options;
        options.cloud = path.string();
        options.width = kWidth;
        options.height = kHeight;
        options.hidden = true;
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        app = std::make_unique<viewer::ViewerApp>(options, viewer::tarnixEngine());
        if (!app->ok()) std::exit(1);
        auto lastChange = start;
        int64_t seen = -1;
        while (Clock::now() - lastChange < std::chrono::milliseconds(500) &&
               Clock::now() - start < std::chrono::seconds(120)) {
            frame();
            const int64_t now = viewer::tarnixEngine().cacheEventCount();
            if (now != seen) {
                seen = now;
                lastChange = Clock::now();
            }
        }
        loadSeconds = std::chrono::duration<double>(lastChange - start).count();
    }

    void frame()
    {
        glfwPollEvents();
        app->drawFrame();
        glFinish();
    }

    // The engine's part of the same frame: a cleared framebuffer, the
    // cameras and render().
    void engineOnly()
    {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        viewer::Viewer& v = app->viewer();
        const glm::vec3 e = v.camera().eye();
        const double eye[3] = {e.x, e.y, e.z};
        const int viewport[4] = {0, 0, kWidth, kHeight};
        const float light[3] = {0, 0, -1};
        setCamera(0, v.view().data(), v.projection().data(), eye, 1.0, kWidth, false, false);
        setRenderCamera(0, v.view().data(), v.projection().data(), viewport, viewport, 0, light, false);
        render();
        glFinish();
    }
};

Scene& scene()
{
    static Scene s;
    return s;
}

void BM_ViewerFrame(benchmark::State& state)
{
    for (auto _ : state) scene().frame();
}
BENCHMARK(BM_ViewerFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);

void BM_EngineRenderAlone(benchmark::State& state)
{
    for (auto _ : state) scene().engineOnly();
}
BENCHMARK(BM_EngineRenderAlone)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    scene();
    bench::Collector collector;
    bench::runAll(argc, argv, collector);
    const double viewerFrame = collector.time("BM_ViewerFrame/min_time:1.000");
    const double engineFrame = collector.time("BM_EngineRenderAlone/min_time:1.000");
    std::printf("\nviewer frame %.2f ms, engine render() alone %.2f ms\n", viewerFrame * 1e3, engineFrame * 1e3);
    bench::printRatio("viewer frame / engine render() alone", viewerFrame, engineFrame, 1.15);
    std::printf("%-60s %8.2f s\n", "start to the first fully loaded frame", scene().loadSeconds);
    scene().app.reset();
    glfwTerminate();
    return 0;
}
