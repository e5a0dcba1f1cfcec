// Streaming over HTTP: a 10,000,000-point cloud served by nginx on the
// loopback interface, from loadPointCloudURL until every node of a view is
// loaded, against the same view from the local file; and a second opening
// of the URL whose node blocks come from the block cache.
#include "BenchFiles.h"
#include "BenchReport.h"
#include "LoopbackServers.h"
#include "TarnixEngine.h"
#include "api/Engine.h"
#include "remote/BlockCache.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

void waitLoaded()
{
    auto& e = tarnix::engine();
    e.cameraPool.waitIdle();
    e.writablePool.waitIdle();
    e.readOnlyPool.waitIdle();
}

struct Served {
    std::string path;
    qrntest::TempDir root;
    std::unique_ptr<remotetest::Nginx> nginx;
    std::string url;
};

Served& served()
{
    static Served s = [] {
        Served x;
        x.path = bench::terrainFile(10000000);
        std::filesystem::create_symlink(x.path, x.root.file("terrain.qrn"));
        x.nginx = std::make_unique<remotetest::Nginx>(x.root.path());
        x.url = x.nginx->httpBase() + "/terrain.qrn";
        return x;
    }();
    return s;
}

// Opens, shows one low view over the terrain and waits until every chosen
// node is loaded; returns the seconds that took.
double openToFullDetail(const std::function<int()>& open)
{
    const auto start = std::chrono::steady_clock::now();
    const int id = open();
    if (id < 0) {
        std::fprintf(stderr, "the cloud did not open\n");
        std::exit(1);
    }
    const glm::dvec3 eye(200, 120, 45);
    const glm::dmat4 view = glm::lookAt(eye, glm::dvec3(200, 220, 20), glm::dvec3(0, 0, 1));
    const glm::dmat4 proj = glm::perspective(glm::radians(60.0), 16.0 / 9.0, 0.1, 10000.0);
    setCamera(0, glm::value_ptr(view), glm::value_ptr(proj), glm::value_ptr(eye), 1.0, 1920, true, false);
    waitLoaded();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    closePointCloud(id);
    return seconds;
}

void runTimed(benchmark::State& state, const std::function<void()>& before, const std::function<int()>& open)
{
    Served& s = served();
    (void)s;
    bench::Quiet quiet;
    initEngine();
    for (auto _ : state) {
        before();
        state.SetIterationTime(openToFullDetail(open));
    }
}

void BM_LocalFile(benchmark::State& state)
{
    runTimed(state, [] {}, [] { return loadPointCloudFile(wide(served().path).c_str()); });
}
BENCHMARK(BM_LocalFile)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseManualTime();

void BM_UrlFirstOpening(benchmark::State& state)
{
    runTimed(
        state, [] { tarnix::remote::httpBlockCache().clear(); },
        [] { return loadPointCloudURL(wide(served().url).c_str()); });
}
BENCHMARK(BM_UrlFirstOpening)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseManualTime();

void BM_UrlFromBlockCache(benchmark::State& state)
{
    // The first opening fills the cache; the timed one reads it.
    runTimed(
        state, [] { openToFullDetail([] { return loadPointCloudURL(wide(served().url).c_str()); }); },
        [] { return loadPointCloudURL(wide(served().url).c_str()); });
}
BENCHMARK(BM_UrlFromBlockCache)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    bench::Collector c;
    bench::runAll(argc, argv, c);
    const double local = c.time("BM_LocalFile/iterations:1"), first = c.time("BM_UrlFirstOpening/iterations:1"),
                 cached = c.time("BM_UrlFromBlockCache/iterations:1");
    std::printf("\n== Figures\n");
    std::printf("10,000,000-point cloud, one low view to full detail: local file %.1f ms, nginx on loopback %.1f ms, "
                "second opening from the block cache %.1f ms (%zu blocks cached)\n",
                local * 1e3, first * 1e3, cached * 1e3, tarnix::remote::httpBlockCache().size());
    bench::printRatio("loadPointCloudURL (nginx, loopback) / local file", first, local, 1.5);
    bench::printRatio("second opening from the block cache / local file", cached, local, 1.1);
    return 0;
}
