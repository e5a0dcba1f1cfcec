// Node decoding and container opening.
//  - a 32,767-point version-30 node decoded into positions and attribute
//    bytes (as getNodePoints does) and into GPU point records (as packNode
//    does), against zstd decompression of its two streams alone; on every
//    vector path this processor runs (portable, AVX2, AVX-512);
//  - decode throughput of versions 18, 20, 21 and 30;
//  - opening a file of 1,000,000 nodes: time and engine memory per node.
#include "BenchFiles.h"
#include "BenchReport.h"
#include "QrnWriter.h"
#include "TarnixEngine.h"
#include "format/ByteIO.h"
#include "format/PointDecoder.h"
#include "platform/Cpu.h"

#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <functional>
#include <malloc.h>
#include <random>

using namespace qrntest;

namespace {

constexpr int kNodePoints = 32767;

// The block of one terrain leaf (see bench::terrainLeaf) and what its
// decoder needs.
struct NodeFixture {
    std::vector<uint8_t> block;
    double positionScale = 0;
    int version = 0;
    uint8_t bytesPerPoint = 17;
};

NodeFixture makeNode(int version)
{
    TestCloud cloud = bench::terrainLeaf(version, kNodePoints);
    const auto bytes = encodeQrn(cloud);
    NodeFixture f;
    f.version = version;
    const TestNode& n = cloud.nodes[0];
    const size_t length = (version == 20)   ? 17 * n.points.size()
                          : (version == 21) ? 236 * n.points.size()
                                            : n.dataSize;
    f.block.assign(bytes.begin() + static_cast<long>(n.dataOffset),
                   bytes.begin() + static_cast<long>(n.dataOffset + length));
    f.positionScale = (version == 18 || version == 200) ? n.step / 10000.0 : derivedPositionScale(n.box, false);
    return f;
}

const NodeFixture& node(int version)
{
    static std::map<int, NodeFixture> cache;
    auto it = cache.find(version);
    if (it == cache.end()) it = cache.emplace(version, makeNode(version)).first;
    return it->second;
}

void decodeInto(const NodeFixture& f, std::vector<double>& positions, std::vector<uint8_t>& attributes)
{
    tarnix::PointDecoder decoder(f.block.data(), f.block.size(), f.positionScale, f.bytesPerPoint, f.version,
                                 kNodePoints);
    double* pos = positions.data();
    if (f.version == 21) {
        float* attr = reinterpret_cast<float*>(attributes.data());
        decoder.decodeSplats(kNodePoints, [&](uint32_t i, double x, double y, double z, const float* a) {
            pos[3 * i] = x;
            pos[3 * i + 1] = y;
            pos[3 * i + 2] = z;
            std::memcpy(attr + 56 * i, a, 224);
        });
    } else {
        const double origin[3] = {0, 0, 0};
        decoder.decodePointsTo(kNodePoints, pos, origin, attributes.data());
    }
}

void BM_DecodeNode(benchmark::State& state)
{
    const NodeFixture& f = node(static_cast<int>(state.range(0)));
    std::vector<double> positions(3 * kNodePoints);
    std::vector<uint8_t> attributes(224 * kNodePoints);
    for (auto _ : state) {
        decodeInto(f, positions, attributes);
        benchmark::DoNotOptimize(positions.data());
    }
    state.SetItemsProcessed(state.iterations() * kNodePoints);
    state.counters["block_bytes"] = static_cast<double>(f.block.size());
}
BENCHMARK(BM_DecodeNode)->Arg(30)->Arg(18)->Arg(20)->Arg(21)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// Takes one vector path for a scope; runs() is false when the processor
// lacks it.
struct UsePath {
    explicit UsePath(int path) : path(static_cast<tarnix::platform::VectorPath>(path))
    {
        tarnix::platform::useVectorPath(this->path);
    }
    ~UsePath() { tarnix::platform::restoreVectorPath(); }
    bool runs() const { return tarnix::platform::vectorPath() == path; }
    tarnix::platform::VectorPath path;
};

// The version-30 workloads, one node per call, each with its output
// buffers made once.

// The floor: decompressing the node's two frames and nothing else.
class ZstdStreams {
public:
    ZstdStreams() : f_(node(30)), ctx_(ZSTD_createDCtx())
    {
        first_ = tarnix::loadLE<uint32_t>(f_.block.data());
        s1_ = f_.block.data() + 4;
        s2_ = s1_ + first_;
        n2_ = f_.block.size() - 4 - first_;
        out1_.resize(ZSTD_getFrameContentSize(s1_, first_));
        out2_.resize(ZSTD_getFrameContentSize(s2_, n2_));
    }
    ~ZstdStreams() { ZSTD_freeDCtx(ctx_); }
    void operator()()
    {
        ZSTD_decompressDCtx(ctx_, out1_.data(), out1_.size(), s1_, first_);
        ZSTD_decompressDCtx(ctx_, out2_.data(), out2_.size(), s2_, n2_);
        benchmark::DoNotOptimize(out1_.data());
        benchmark::DoNotOptimize(out2_.data());
    }
    size_t streamBytes() const { return out1_.size() + out2_.size(); }

private:
    const NodeFixture& f_;
    ZSTD_DCtx* ctx_;
    uint32_t first_ = 0;
    const uint8_t* s1_ = nullptr;
    const uint8_t* s2_ = nullptr;
    size_t n2_ = 0;
    std::vector<uint8_t> out1_, out2_;
};

// Into positions and attribute bytes, as getNodePoints decodes.
class DecodeArrays {
public:
    DecodeArrays() : f_(node(30)), positions_(3 * kNodePoints), attributes_(5 * kNodePoints) {}
    void operator()()
    {
        decodeInto(f_, positions_, attributes_);
        benchmark::DoNotOptimize(positions_.data());
    }

private:
    const NodeFixture& f_;
    std::vector<double> positions_;
    std::vector<uint8_t> attributes_;
};

// Into GPU point records, as packNode packs a node that keeps every point:
// straight from the streams where a kernel serves the path, through the
// quantised sink otherwise.
class PackRecords {
public:
    // Morton components (up to 2^21) to 16-bit steps.
    PackRecords() : f_(node(30)), records_(3 * kNodePoints), inverseStep_(static_cast<float>(f_.positionScale / 32.0))
    {
    }
    void operator()()
    {
        tarnix::PointDecoder decoder(f_.block.data(), f_.block.size(), f_.positionScale, f_.bytesPerPoint,
                                     f_.version, kNodePoints);
        uint32_t* out = records_.data();
        if (!decoder.decodeRecords(kNodePoints, inverseStep_, out))
            decoder.decodePointsQuantised(kNodePoints, inverseStep_,
                                          [out](uint32_t i, uint32_t qx, uint32_t qy, uint32_t qz, const uint8_t* a) {
                                              tarnix::packPointRecord(out + 3 * size_t{i}, qx, qy, qz, a, false);
                                          });
        benchmark::DoNotOptimize(records_.data());
    }

private:
    const NodeFixture& f_;
    std::vector<uint32_t> records_;
    float inverseStep_;
};

template <class Work>
void onPath(benchmark::State& state)
{
    UsePath use(static_cast<int>(state.range(0)));
    if (!use.runs()) {
        state.SkipWithError("the processor lacks this path");
        return;
    }
    Work work;
    for (auto _ : state) work();
    state.SetItemsProcessed(state.iterations() * kNodePoints);
}

void BM_Decode30(benchmark::State& state) { onPath<DecodeArrays>(state); }
BENCHMARK(BM_Decode30)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_Pack30(benchmark::State& state) { onPath<PackRecords>(state); }
BENCHMARK(BM_Pack30)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_ZstdStreamsOnly(benchmark::State& state)
{
    ZstdStreams work;
    for (auto _ : state) work();
    state.counters["stream_bytes"] = static_cast<double>(work.streamBytes());
}
BENCHMARK(BM_ZstdStreamsOnly)->Unit(benchmark::kMicrosecond)->Repetitions(5);

// The ratios to zstd, measured interleaved: round after round, a short
// batch of each workload in turn, keeping each one's fastest batch. On a
// machine shared with other work a quiet moment then serves every workload
// alike, where back-to-back benchmarks can each meet a different load.
struct PathFigures {
    double zstd = 0;
    double decode[3] = {0, 0, 0};
    double pack[3] = {0, 0, 0};
};

PathFigures measurePaths()
{
    constexpr int kRounds = 40, kBatch = 8;
    using Clock = std::chrono::steady_clock;
    PathFigures best;
    ZstdStreams zstd;
    DecodeArrays decode;
    PackRecords pack;
    auto batch = [](auto& work) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) work();
        return std::chrono::duration<double>(Clock::now() - t0).count() / kBatch;
    };
    auto keep = [](double& slot, double t) { slot = slot == 0 ? t : std::min(slot, t); };
    const int paths = static_cast<int>(tarnix::platform::processorVectorPath()) + 1;
    for (int round = 0; round < kRounds; ++round) {
        keep(best.zstd, batch(zstd));
        for (int path = 0; path < paths; ++path) {
            UsePath use(path);
            keep(best.decode[path], batch(decode));
            keep(best.pack[path], batch(pack));
        }
    }
    return best;
}

struct OpenFigures {
    double heapPerNode = 0;
    double rssPerNode = 0;
} openFigures;

size_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

void BM_OpenMillionNodes(benchmark::State& state)
{
    const int count = 1000000;
    static const std::string path = bench::balancedTreeFile(count);
    const std::wstring wide(path.begin(), path.end());
    initEngine();
    for (auto _ : state) {
        const size_t heap0 = heapInUse(), rss0 = residentBytes();
        int id;
        {
            bench::Quiet quiet;  // the engine's loading messages are not part of the figure
            id = loadPointCloudFile(wide.c_str());
        }
        state.PauseTiming();
        if (id < 0) state.SkipWithError("open failed");
        openFigures.heapPerNode = static_cast<double>(heapInUse() - heap0) / count;
        openFigures.rssPerNode = static_cast<double>(residentBytes() - rss0) / count;
        {
            bench::Quiet quiet;
            closePointCloud(id);
        }
        state.ResumeTiming();
    }
    state.counters["heap_bytes_per_node"] = openFigures.heapPerNode;
}
BENCHMARK(BM_OpenMillionNodes)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    bench::Collector c;
    bench::runAll(argc, argv, c);
    const PathFigures figures = measurePaths();
    const double zstd = figures.zstd;
    std::printf("\n== Figures\n");
    std::printf("version-30 node of %d points; zstd of its two streams alone %.1f us (interleaved, fastest of 40 "
                "batches)\n",
                kNodePoints, zstd * 1e6);
    std::printf("processor's best vector path: %s; taken by default: %s\n",
                tarnix::platform::vectorPathName(tarnix::platform::processorVectorPath()),
                tarnix::platform::vectorPathName(tarnix::platform::vectorPath()));
    // Each path as a multiple of zstd of the streams alone; the portable
    // path has no target.
    const double limits[3] = {0.0, 2.0, 1.3};
    for (int path = 0; path < 3; ++path) {
        const char* name = tarnix::platform::vectorPathName(static_cast<tarnix::platform::VectorPath>(path));
        const double decode = figures.decode[path], pack = figures.pack[path];
        if (decode <= 0) {
            std::printf("%-8s not run: the processor lacks it\n", name);
            continue;
        }
        std::printf("%-8s decode %7.1f us, %5.2f x zstd; records (packNode) %7.1f us, %5.2f x zstd\n", name,
                    decode * 1e6, decode / zstd, pack * 1e6, pack / zstd);
        if (limits[path] > 0) {
            bench::printRatio((std::string(name) + " decode / zstd streams alone").c_str(), decode, zstd, limits[path]);
            bench::printRatio((std::string(name) + " records / zstd streams alone").c_str(), pack, zstd, limits[path]);
        }
    }
    for (int v : {18, 20, 21, 30}) {
        const double t = c.time("BM_DecodeNode/" + std::to_string(v));
        std::printf("version %-3d decode throughput: %8.1f million points/s\n", v, t > 0 ? kNodePoints / t / 1e6 : 0.0);
    }
    const double open = c.time("BM_OpenMillionNodes/iterations:3");
    std::printf("open a file of 1,000,000 nodes: %.1f ms\n", open * 1e3);
    std::printf("engine heap per node: %.1f bytes (target <= 384: %s); resident growth per node %.1f bytes\n",
                openFigures.heapPerNode, openFigures.heapPerNode <= 384 ? "met" : "MISSED", openFigures.rssPerNode);
    return 0;
}
