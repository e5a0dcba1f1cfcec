// Selection and edit speed on a 10,000,000-point version-20 cloud:
//  - a box selection that cuts the cloud in half, against decoding only the
//    nodes whose bounding spheres the box straddles (the rest are decided
//    whole);
//  - selectAllPoints and getSelectedPointsCount against a plain fill and
//    popcount of the same bitset words;
//  - deleteSelectedPoints of 1,000,000 points spread over the cloud against
//    copying the bytes of the touched blocks once (journal included).
#include "BenchFiles.h"
#include "BenchReport.h"

#include "TarnixEngine.h"
#include "api/Engine.h"
#include "edit/Regions.h"
#include "format/PointCloudFile.h"
#include "format/PointDecoder.h"
#include "format/QRN.h"

#include <glm/glm.hpp>

#include <bit>
#include <chrono>
#include <cstring>
#include <shared_mutex>

namespace {

// Levels 0 to 11 of a full binary tree: 2^12 - 1 = 4,095 nodes.
constexpr int kDepth = 11;          // 4,095 nodes
// 4,095 nodes times 2,442 points is 9,999,990 points in all.
constexpr int kPointsPerNode = 2442;  // 10,000,000 points in all

// Every node holds its points spread over its own box. Written record by
// record: the tests' writer would hold every point in memory at once.
std::string writeCloud()
{
    // A file already at this path is reused as it stands, whatever constants wrote it.
    const std::string path = std::filesystem::temp_directory_path() / "tarnix-bench-edit-10m.qrn";
    if (std::filesystem::exists(path)) return path;
    const int count = (1 << (kDepth + 1)) - 1;
    // Point data begins after the 124-byte header and one 17-byte table entry per node: 124 + 17 x
    // 4,095 = 69,739.
    const uint64_t dataStart = 124 + 17 * static_cast<uint64_t>(count);
    std::vector<uint8_t> table;
    std::vector<uint8_t> data;
    // About 170 MB of records (17 bytes x 9,999,990 points) are held in memory until the single
    // write below.
    data.reserve(17 * static_cast<size_t>(count) * kPointsPerNode);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    // Depth first, each node before its lower then its upper subtree, so the table entries and the
    // data blocks come out in the same order.
    std::function<void(int, const double*)> add = [&](int level, const double* b) {
        // Split axis by level: 0 x, 1 y, 2 z, 3 y, 4 x, 5 z, and so on.
        const int axis = level % 3 == 2 ? 2 : level % 2;
        const size_t at = table.size();
        table.resize(at + 17);
        // Bits 1 and 2 mark both children, set on every node above kDepth; 4, 8 or 16 mark the
        // split axis.
        table[at] = static_cast<uint8_t>((level < kDepth ? 3 : 0) | (axis == 0 ? 4 : axis == 1 ? 8 : 16));
        tarnix::storeLE<uint32_t>(&table[at + 1], kPointsPerNode);
        tarnix::storeLE<uint32_t>(&table[at + 5], kPointsPerNode);
        // Offset is dataStart plus the bytes written so far, which holds only because data is
        // appended in table order.
        tarnix::storeLE<uint64_t>(&table[at + 9], dataStart + data.size());
        for (int i = 0; i < kPointsPerNode; ++i) {
            uint8_t r[17];
            // Positions are floats relative to the node's own box minimum, in [0, extent) on each
            // axis.
            for (int k = 0; k < 3; ++k)
                tarnix::storeLE<float>(r + 4 * k, u(rng) * static_cast<float>(b[k + 3] - b[k]));
            // The trailing five bytes are the same for every point.
            r[12] = r[13] = r[14] = 128;
            r[15] = 100;
            r[16] = 2;
            data.insert(data.end(), r, r + 17);
        }
        // Leaves at kDepth get no children, matching their zero child bits.
        if (level >= kDepth) return;
        // Each child takes half of the parent's box along the split axis.
        const double mid = (b[axis] + b[axis + 3]) / 2;
        double lower[6], upper[6];
        std::copy(b, b + 6, lower);
        std::copy(b, b + 6, upper);
        lower[axis + 3] = mid;
        upper[axis] = mid;
        add(level + 1, lower);
        add(level + 1, upper);
    };
    const double box[6] = {0, 0, 0, 1000, 1000, 100};
    add(0, box);
    std::vector<uint8_t> header(124, 0);
    tarnix::storeLE<int32_t>(header.data(), 19800707);
    tarnix::storeLE<int32_t>(header.data() + 4, 20);
    tarnix::storeLE<int32_t>(header.data() + 8, count);
    // The total point count, 9,999,990.
    tarnix::storeLE<int64_t>(header.data() + 12, static_cast<int64_t>(count) * kPointsPerNode);
    for (int k = 0; k < 6; ++k) tarnix::storeLE<double>(header.data() + 20 + 8 * k, box[k]);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header.data()), 124);
    out.write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size()));
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return path;
}

// Built once through fixture(); the engine start and cloud load run under Quiet so their messages
// stay off standard output. id holds whatever loadPointCloudFile returned.
struct Fixture {
    int id = -1;
    std::string path;
    Fixture()
    {
        bench::Quiet quiet;
        initEngine();
        path = writeCloud();
        const std::wstring wide(path.begin(), path.end());
        id = loadPointCloudFile(wide.c_str());
    }
    // Finds the loaded container by id while holding the registry's shared lock.
    tarnix::QRN& tree()
    {
        auto& e = tarnix::engine();
        std::shared_lock<tarnix::platform::RwLock> lock(e.registryLock);
        return *e.find(id)->container;
    }
};

// Every benchmark calls this before its timed loop, so the one-time write and load stay outside
// the figures.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

// x below 500: half the cloud.
const double kHalfBox[15] = {250, 500, 50, 1, 0, 0, 250, 0, 1, 0, 600, 0, 0, 1, 600};

void BM_SelectHalfByBox(benchmark::State& state)
{
    fixture();
    for (auto _ : state) {
        // Clearing while paused makes each timed selection start from an empty selection.
        state.PauseTiming();
        clearSelectedPoints();
        state.ResumeTiming();
        selectPointsByVolume(kHalfBox, 15, false, false);
    }
    // The count comes from the last iteration; clearing afterwards leaves no selection for later
    // benchmarks.
    state.counters["selected"] = static_cast<double>(getSelectedPointsCount());
    clearSelectedPoints();
}
BENCHMARK(BM_SelectHalfByBox)->Unit(benchmark::kMillisecond)->Repetitions(3)->Iterations(3);

// Decodes the nodes whose bounding sphere straddles a face of the box, as
// the walk must, and tests their points; nothing else.
void BM_DecodeStraddledNodes(benchmark::State& state)
{
    tarnix::QRN& tree = fixture().tree();
    const tarnix::PlaneSet planes = tarnix::PlaneSet::fromWorldBox(kHalfBox, glm::dmat4(1.0));
    std::vector<tarnix::QRNNode*> straddled;
    // A node straddles when the distance from its bounds' centre to some face plane is below its
    // radius; the first such plane is enough.
    for (tarnix::QRNNode* node : tree.nodes) {
        const glm::dvec3 c((node->bounds[0] + node->bounds[3]) / 2, (node->bounds[1] + node->bounds[4]) / 2,
                           (node->bounds[2] + node->bounds[5]) / 2);
        for (int k = 0; k < 6; ++k)
            if (std::abs(glm::dot(c - planes.points[k], planes.normals[k])) < node->radius) {
                straddled.push_back(node);
                break;
            }
    }
    std::vector<uint8_t> block;
    size_t inside = 0;
    for (auto _ : state) {
        for (tarnix::QRNNode* node : straddled) {
            // The block is read inside the timed loop, so file reads count as the walk's would.
            node->readData(block);
            tarnix::PointDecoder d(block.data(), block.size(), node->positionScale, node->bytesPerPoint,
                                   node->version, node->pointCount);
            const glm::dvec3 minimum(node->bounds[0], node->bounds[1], node->bounds[2]);
            d.decodePoints(node->pointCount, [&](uint32_t, double x, double y, double z, const uint8_t*) {
                // Decoded positions are relative to the node minimum and are shifted to world
                // coordinates before the plane test; the running count keeps the work from being
                // optimised away.
                inside += planes.inside(glm::dvec3(x, y, z) + minimum);
            });
        }
    }
    benchmark::DoNotOptimize(inside);
    state.counters["nodes"] = static_cast<double>(straddled.size());
}
BENCHMARK(BM_DecodeStraddledNodes)->Unit(benchmark::kMillisecond)->Repetitions(3)->Iterations(3);

void BM_SelectAllAndCount(benchmark::State& state)
{
    fixture();
    int64_t n = 0;
    for (auto _ : state) {
        selectAllPoints();
        n += getSelectedPointsCount();
    }
    benchmark::DoNotOptimize(n);
    clearSelectedPoints();
}
BENCHMARK(BM_SelectAllAndCount)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_FillAndPopcount(benchmark::State& state)
{
    tarnix::QRN& tree = fixture().tree();
    // Allocated once, so after the first iteration assign reuses each vector's capacity.
    std::vector<std::vector<uint32_t>> words(tree.nodes.size());
    uint64_t n = 0;
    for (auto _ : state) {
        for (size_t k = 0; k < tree.nodes.size(); ++k) {
            const uint32_t count = tree.nodes[k]->pointCount;
            // For 2,442 points: (2,442 + 31) / 32 = 77 words, the last holding 2,442 & 31 = 10 low
            // bits, so 76 x 32 + 10 = 2,442 bits are set.
            words[k].assign((count + 31) / 32, ~0u);
            if (count & 31) words[k].back() = (1u << (count & 31)) - 1u;
        }
        for (const auto& w : words)
            for (uint32_t v : w) n += static_cast<uint64_t>(std::popcount(v));
    }
    benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_FillAndPopcount)->Unit(benchmark::kMillisecond)->Repetitions(5);

// Every tenth point of every node: 1,000,000 points spread over the cloud.
void selectEveryTenth(tarnix::QRN& tree)
{
    // Writes the selection bits straight into each node under its write lock: 245 points per
    // 2,442-point node, 1,003,275 in all.
    for (tarnix::QRNNode* node : tree.nodes) {
        std::unique_lock<tarnix::platform::RwLock> guard(node->lock);
        // Releasing first drops any earlier bits, so only every tenth point ends up selected.
        node->selection.release();
        node->selection.ensure(node->pointCount);
        for (uint32_t i = 0; i < node->pointCount; i += 10) node->selection.set(i);
    }
}

void BM_DeleteSpread(benchmark::State& state)
{
    Fixture& f = fixture();
    tarnix::QRN& tree = f.tree();
    for (auto _ : state) {
        state.PauseTiming();
        // Restoring while paused makes every timed deletion start from the full cloud.
        restorePointCloud(f.id);
        selectEveryTenth(tree);
        state.ResumeTiming();
        deleteSelectedPoints();
    }
    // Restored again so the benchmarks after this one see the full cloud.
    restorePointCloud(f.id);
}
BENCHMARK(BM_DeleteSpread)->Unit(benchmark::kMillisecond)->Repetitions(3)->Iterations(2);

// Copies every touched block out of the file and back once.
void BM_CopyTouchedBlocks(benchmark::State& state)
{
    tarnix::QRN& tree = fixture().tree();
    std::vector<uint8_t> block;
    for (auto _ : state) {
        // Every node has selected points, so every block counts as touched.
        for (tarnix::QRNNode* node : tree.nodes) {
            node->readData(block);
            // Writing the same bytes back at the same offset leaves the file's contents unchanged.
            node->file->write(block.data(), static_cast<int64_t>(node->dataOffset), static_cast<int>(block.size()));
        }
    }
}
BENCHMARK(BM_CopyTouchedBlocks)->Unit(benchmark::kMillisecond)->Repetitions(3)->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    bench::Collector c;
    bench::runAll(argc, argv, c);
    std::printf("\n== Figures (10,000,000 points, %d nodes, version 20)\n", (1 << (kDepth + 1)) - 1);
    // Collector strips only the repeats suffix, so benchmarks with fixed iterations keep the
    // iterations:3 part in their keys.
    const double half = c.time("BM_SelectHalfByBox/iterations:3"), decode = c.time("BM_DecodeStraddledNodes/iterations:3");
    std::printf("box selection of half the cloud: %.1f ms; decoding the %.0f straddled nodes alone %.1f ms\n",
                half * 1e3, c.counters["BM_DecodeStraddledNodes/iterations:3/nodes"], decode * 1e3);
    // For example 30 ms for the selection against 25 ms of decoding is a ratio of 1.2, within the
    // 1.5 target.
    bench::printRatio("box selection / decode of the straddled nodes", half, decode, 1.5);
    const double all = c.time("BM_SelectAllAndCount"), fill = c.time("BM_FillAndPopcount");
    std::printf("selectAllPoints + getSelectedPointsCount: %.2f ms; plain fill + popcount %.2f ms\n", all * 1e3,
                fill * 1e3);
    bench::printRatio("select all + count / fill + popcount", all, fill, 2.0);
    const double del = c.time("BM_DeleteSpread/iterations:2"), copy = c.time("BM_CopyTouchedBlocks/iterations:2");
    std::printf("deleteSelectedPoints of 1,000,000 spread points: %.1f ms; copying the touched blocks %.1f ms\n",
                del * 1e3, copy * 1e3);
    bench::printRatio("delete / copy of the touched blocks", del, copy, 3.0);
    // Exits 0 whether or not a target was met; the outcome is only printed.
    return 0;
}
