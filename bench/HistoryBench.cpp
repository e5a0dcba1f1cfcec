// Picking and undo speed:
//  - findClosestPoint (depth pick and search) with about 2,000,000 packed
//    points in view, against a plain scan of every packed record scoring
//    each point for the same best point;
//  - undo of a disk-mode step covering 1,000,000 painted points (version
//    20), against reading and writing the same blocks once.
#include "BenchFiles.h"
#include "BenchReport.h"
#include "GlHarness.h"
#include "QrnWriter.h"

#include "TarnixEngine.h"
#include "api/Engine.h"
#include "edit/ClosestPoint.h"
#include "edit/History.h"
#include "format/NodeCacheState.h"
#include "format/PointCloudFile.h"
#include "format/QRN.h"
#include "format/QRNNode.h"

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

namespace {

tarnix::QRN& treeOf(int id)
{
    auto& e = tarnix::engine();
    std::shared_lock<tarnix::platform::RwLock> lock(e.registryLock);
    return *e.find(id)->container;
}

// ---- picking ---------------------------------------------------------------

struct PickFixture {
    qrntest::TempDir dir;
    qrntest::View view;
    int id = -1;
    size_t packed = 0;
    size_t drawn = 0;  // pixels of the frame the pick reads
    int x = 0, y = 0;

    PickFixture()
    {
        bench::Quiet quiet;
        qrntest::GlContext::shared();
        initEngine();
        view.width = 800;
        view.height = 600;
        // The cloud's box is 10 .. 74 x 20 .. 52 x 30 .. 46: seen whole from above.
        view.eye = {42, 36, 150};
        view.target = {42, 36, 38};
        view.farPlane = 1000;
        qrntest::TestCloud cloud = qrntest::makeCloud(20, 9, 1956);  // 1,023 nodes
        qrntest::writeFile(dir.file("pick.qrn"), qrntest::encodeQrn(cloud));
        id = loadPointCloudFile(dir.file("pick.qrn").wstring().c_str());
        const qrntest::Image image = qrntest::renderView(view);
        drawn = image.countDifferent(view.background);
        // The pick goes to the drawn pixel nearest the middle of the window
        // (the points lie in clumps, the middle may be empty).
        long best = -1;
        for (int yy = 0; yy < image.height; ++yy)
            for (int xx = 0; xx < image.width; ++xx) {
                if (image.same(xx, yy, view.background)) continue;
                const long dx = xx - view.width / 2, dy = yy - view.height / 2, d = dx * dx + dy * dy;
                if (best < 0 || d < best) {
                    best = d;
                    x = xx;
                    y = yy;
                }
            }
        // Every node packed, whatever the level of detail kept.
        for (tarnix::QRNNode* node : treeOf(id).nodes) {
            node->windowMask |= 1;  // kept by window 0, so the load publishes its records
            node->loadNode(true);
            packed += node->packedCount();
        }
    }
};

PickFixture& pickFixture()
{
    static PickFixture f;
    return f;
}

void BM_FindClosestPoint(benchmark::State& state)
{
    PickFixture& f = pickFixture();
    const glm::dmat4 v = f.view.viewMatrix(), p = f.view.projection();
    const int viewport[4] = {0, 0, f.view.width, f.view.height};
    double result[4];
    uint8_t attributes[5];
    int hit = -1;
    for (auto _ : state) {
        result[3] = 2147483647.0;
        hit = findClosestPoint(glm::value_ptr(v), glm::value_ptr(p), viewport, f.x, f.y, result, attributes);
    }
    state.counters["hit"] = hit;
    state.counters["score"] = result[3];
    state.counters["packed"] = static_cast<double>(f.packed);
    state.counters["drawn"] = static_cast<double>(f.drawn);
}
BENCHMARK(BM_FindClosestPoint)->Unit(benchmark::kMillisecond)->Repetitions(5);

// Every packed record of every node scored against the same ray, no
// bounding-sphere test.
void BM_ScanEveryPackedRecord(benchmark::State& state)
{
    PickFixture& f = pickFixture();
    const glm::dmat4 v = f.view.viewMatrix(), p = f.view.projection();
    const int viewport[4] = {0, 0, f.view.width, f.view.height};
    const tarnix::PickRay ray = tarnix::pickRay(glm::value_ptr(v), glm::value_ptr(p), viewport, f.x, f.y);
    tarnix::QRN& tree = treeOf(f.id);
    double best = 0;
    for (auto _ : state) {
        best = 2147483647.0;
        for (tarnix::QRNNode* node : tree.nodes) {
            tarnix::NodeCacheState* s = node->existingCacheState();
            if (!s) continue;
            std::lock_guard<std::mutex> guard(s->stateMutex);
            const size_t n = std::min<size_t>(node->packedCount(), s->buffer.size() / tarnix::kPointRecordBytes);
            const double step = node->quantStep;
            for (size_t i = 0; i < n; ++i) {
                const uint16_t* q = reinterpret_cast<const uint16_t*>(&s->buffer[i * tarnix::kPointRecordBytes]);
                const glm::dvec3 w(q[0] * step + node->bounds[0], q[1] * step + node->bounds[1],
                                   q[2] * step + node->bounds[2]);
                const glm::dvec3 o = w - ray.origin;
                const double t = glm::dot(o, ray.direction);
                if (t < 0) continue;
                const glm::dvec3 side = o - t * ray.direction;
                const double s2 = glm::dot(side, side);
                const glm::dvec3 width = ray.e0 + t * ray.e1;
                const double f2 = glm::dot(width, width);
                if (s2 > 100.0 * f2) continue;
                const double score = t + s2 / std::sqrt(f2);
                if (score < best) best = score;
            }
        }
    }
    state.counters["score"] = best;
}
BENCHMARK(BM_ScanEveryPackedRecord)->Unit(benchmark::kMillisecond)->Repetitions(5);

// ---- undo ----------------------------------------------------------------

uint64_t plentyOfRoom(const std::string&)
{
    return uint64_t{1} << 40;  // the figure of the bench machine's disk does not matter here
}

struct UndoFixture {
    qrntest::TempDir dir;
    int id = -1;
    UndoFixture()
    {
        bench::Quiet quiet;
        initEngine();
        qrntest::TestCloud cloud = qrntest::makeCloud(20, 8, 1957);  // 511 nodes, 1,000,027 points
        qrntest::writeFile(dir.file("undo.qrn"), qrntest::encodeQrn(cloud));
        id = loadPointCloudFile(dir.file("undo.qrn").wstring().c_str());
        tarnix::history::setFreeSpaceProbe(plentyOfRoom);
        std::filesystem::create_directories(dir.file("steps"));
        startHistoryRecording(dir.file("steps").wstring().c_str(), 2);
        const unsigned char tint[3] = {250, 10, 10};
        activateColourProcess(tint, 100, 100);
        selectAllPoints();  // paints every point
        stopHistoryRecording();
    }
};

UndoFixture& undoFixture()
{
    static UndoFixture f;
    return f;
}

// Undo, then redo: each applies a step of every painted node.
void BM_UndoPaintedStep(benchmark::State& state)
{
    undoFixture();
    bool back = true;
    for (auto _ : state) {
        (back ? undo : redo)();
        tarnix::engine().writablePool.waitIdle();
        back = !back;
    }
}
BENCHMARK(BM_UndoPaintedStep)->Unit(benchmark::kMillisecond)->Repetitions(3)->Iterations(2);

void BM_CopyPaintedBlocks(benchmark::State& state)
{
    tarnix::QRN& tree = treeOf(undoFixture().id);
    std::vector<uint8_t> block;
    for (auto _ : state) {
        for (tarnix::QRNNode* node : tree.nodes) {
            node->readData(block);
            node->file->write(block.data(), static_cast<int64_t>(node->dataOffset), static_cast<int>(block.size()));
        }
    }
}
BENCHMARK(BM_CopyPaintedBlocks)->Unit(benchmark::kMillisecond)->Repetitions(3)->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    bench::Collector c;
    bench::runAll(argc, argv, c);
    std::printf("\n== Figures\n");
    const double pick = c.time("BM_FindClosestPoint"), scan = c.time("BM_ScanEveryPackedRecord");
    std::printf("findClosestPoint over %.0f packed points: %.2f ms (score %.4f); plain scan %.2f ms (score %.4f)\n",
                c.counters["BM_FindClosestPoint/packed"], pick * 1e3, c.counters["BM_FindClosestPoint/score"],
                scan * 1e3, c.counters["BM_ScanEveryPackedRecord/score"]);
    bench::printRatio("findClosestPoint / plain scan", pick, scan, 1.0);
    const double undoTime = c.time("BM_UndoPaintedStep/iterations:2"), copy = c.time("BM_CopyPaintedBlocks/iterations:2");
    std::printf("undo of a disk step of 1,000,027 painted points: %.1f ms; copying the blocks once %.1f ms\n",
                undoTime * 1e3, copy * 1e3);
    bench::printRatio("undo / copy of the painted blocks", undoTime, copy, 3.0);
    return 0;
}
