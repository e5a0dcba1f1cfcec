// Splat files, for a scene of 1,000,000 degree-3 splats:
//  - SPZ save (pack, gzip, write) against plain gzip compression of the
//    same serialized bytes;
//  - SPZ load (read, gunzip, check, unpack) against plain gzip
//    decompression of the same bytes;
//  - PLY load against reading the file's bytes into memory.
#include "BenchReport.h"
#include "splat/SplatPly.h"
#include "splat/SpzFile.h"
#include "splat/SpzPack.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

namespace spz = tarnix::spz;

namespace {

constexpr int kSplats = 1000000;

// A trained scene in miniature: splats on a few noisy surfaces in no
// particular order, small log scales, colours that vary with position and
// higher-order coefficients that are mostly small.
spz::GaussianCloud makeScene()
{
    spz::GaussianCloud cloud;
    cloud.resize(kSplats, 3);
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::normal_distribution<float> g(0.0f, 1.0f);
    for (int i = 0; i < kSplats; ++i) {
        const size_t k = static_cast<size_t>(i);
        const float a = u(rng) * 20.0f - 10.0f, b = u(rng) * 20.0f - 10.0f;
        float* p = &cloud.positions[3 * k];
        switch (i % 3) {
        case 0: p[0] = a, p[1] = b, p[2] = 0.3f * std::sin(a) * std::cos(b); break;  // ground
        case 1: p[0] = a, p[1] = 8.0f + 0.05f * g(rng), p[2] = (b + 10.0f) * 0.3f; break;  // wall
        default: {
            const float r = 3.0f + 0.05f * g(rng);  // an object
            p[0] = r * std::cos(a) * std::sin(b), p[1] = r * std::sin(a) * std::sin(b), p[2] = 3.0f + r * std::cos(b);
        }
        }
        for (int c = 0; c < 3; ++c) {
            cloud.scales[3 * k + c] = -4.5f + 0.8f * g(rng);
            cloud.colors[3 * k + c] = 0.8f * std::sin(0.3f * p[c] + c) + 0.2f * g(rng);
        }
        cloud.alphas[k] = 2.0f + 2.0f * g(rng);
        float q[4], norm = 0.0f;
        for (float& v : q) {
            v = g(rng);
            norm += v * v;
        }
        for (int c = 0; c < 4; ++c) cloud.rotations[4 * k + c] = q[c] / std::sqrt(norm);
        for (int j = 0; j < 45; ++j) cloud.sh[45 * k + j] = (j < 9 ? 0.08f : 0.03f) * g(rng);
    }
    return cloud;
}

struct Fixture {
    std::filesystem::path folder;
    std::string spzPath, plyPath;
    spz::GaussianCloud cloud;
    spz::Array<uint8_t> serialized;  // uncompressed SPZ content
    spz::Array<uint8_t> gzipped;     // the SPZ file's bytes
    Fixture()
    {
        folder = std::filesystem::temp_directory_path() / "tarnix-bench-splat-files";
        std::filesystem::create_directories(folder);
        spzPath = (folder / "scene.spz").string();
        plyPath = (folder / "scene.ply").string();
        cloud = makeScene();
        spz::PackedSplats packed;
        spz::packGaussians(cloud, packed);
        serialized = spz::serializePackedGaussians(packed);
        spz::writeSpzFile(cloud, spzPath);
        spz::writeSplatPly(cloud, plyPath);
        std::ifstream in(spzPath, std::ios::binary | std::ios::ate);
        gzipped.resize(static_cast<size_t>(in.tellg()));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(gzipped.data()), static_cast<std::streamsize>(gzipped.size()));
    }
    ~Fixture() { std::filesystem::remove_all(folder); }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_SpzSave(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        if (!spz::writeSpzFile(f.cloud, f.spzPath)) state.SkipWithError("save failed");
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(f.spzPath)) / 1e6;
}
BENCHMARK(BM_SpzSave)->Unit(benchmark::kMillisecond)->Iterations(3);

// zlib alone: the serialized content deflated in one call with the same
// level, window and memory level.
void BM_GzipCompress(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        z_stream z{};
        deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
        spz::Array<uint8_t> out(deflateBound(&z, static_cast<uLong>(f.serialized.size())));
        z.next_in = f.serialized.data();
        z.avail_in = static_cast<uInt>(f.serialized.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("deflate failed");
        deflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["content_MB"] = static_cast<double>(f.serialized.size()) / 1e6;
}
BENCHMARK(BM_GzipCompress)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SpzLoad(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        spz::GaussianCloud cloud;
        if (!spz::readSpz(f.spzPath, cloud) || cloud.numPoints != kSplats) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(cloud.sh.data());
    }
}
BENCHMARK(BM_SpzLoad)->Unit(benchmark::kMillisecond)->Iterations(8);

// zlib alone: the SPZ file's bytes inflated in one call into a new buffer
// of the content's size.
void BM_GzipDecompress(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        spz::Array<uint8_t> out(f.serialized.size());
        z_stream z{};
        inflateInit2(&z, 31);
        z.next_in = f.gzipped.data();
        z.avail_in = static_cast<uInt>(f.gzipped.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_GzipDecompress)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_PlyLoad(benchmark::State& state)
{
    Fixture& f = fixture();
    // The loader's two progress lines are not part of the figure.
    std::fflush(stdout);
    const int console = dup(1), devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    for (auto _ : state) {
        spz::GaussianCloud cloud;
        if (!spz::readPly(f.plyPath, cloud) || cloud.numPoints != kSplats) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(cloud.sh.data());
    }
    std::fflush(stdout);
    dup2(console, 1);
    close(console);
    close(devnull);
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(f.plyPath)) / 1e6;
}
BENCHMARK(BM_PlyLoad)->Unit(benchmark::kMillisecond)->Iterations(8);

// The floor of any loader: the file's bytes read into a new buffer.
void BM_PlyReadBytes(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        std::ifstream in(f.plyPath, std::ios::binary | std::ios::ate);
        const auto size = static_cast<size_t>(in.tellg());
        in.seekg(0);
        spz::Array<uint8_t> bytes(size);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
        if (!in) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_PlyReadBytes)->Unit(benchmark::kMillisecond)->Iterations(8);

} // namespace

int main(int argc, char** argv)
{
    bench::Collector c;
    bench::runAll(argc, argv, c);
    const double save = c.time("BM_SpzSave/iterations:3"), deflate = c.time("BM_GzipCompress/iterations:3");
    const double load = c.time("BM_SpzLoad/iterations:8"), inflate = c.time("BM_GzipDecompress/iterations:8");
    const double ply = c.time("BM_PlyLoad/iterations:8"), bytes = c.time("BM_PlyReadBytes/iterations:8");
    std::printf("\n== Figures (%d degree-3 splats; SPZ %.1f MB of %.1f MB content, PLY %.1f MB)\n", kSplats,
                c.counters["BM_SpzSave/iterations:3/file_MB"], c.counters["BM_GzipCompress/iterations:3/content_MB"],
                c.counters["BM_PlyLoad/iterations:8/file_MB"]);
    std::printf("SPZ save %.1f ms, plain gzip compression of its content %.1f ms\n", save * 1e3, deflate * 1e3);
    std::printf("SPZ load %.1f ms, plain gzip decompression of its bytes %.1f ms\n", load * 1e3, inflate * 1e3);
    std::printf("PLY load %.1f ms, reading the file's bytes into memory %.1f ms\n", ply * 1e3, bytes * 1e3);
    bench::printRatio("SPZ save / gzip compression", save, deflate, 1.3);
    bench::printRatio("SPZ load / gzip decompression", load, inflate, 1.5);
    bench::printRatio("PLY load / reading the file's bytes", ply, bytes, 2.0);
    return 0;
}
