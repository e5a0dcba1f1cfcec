// Splat files, for a scene of 1,000,000 degree-3 splats:
//  - SPZ save (pack, gzip, write) against plain gzip compression of the
//    same serialized bytes;
//  - SPZ load (read, gunzip, check, unpack) against plain gzip
//    decompression of the same bytes;
//  - PLY load against reading the file's bytes into memory;
//  - SPZ version-4 load (read, check, zstd, unpack) against zstd
//    decompression of its streams alone;
//  - ".splat" load against reading the file's bytes into memory.
#include "BenchReport.h"
#include "format/ByteIO.h"
#include "splat/SharedSplatLayouts.h"
#include "splat/SplatPly.h"
#include "splat/SpzFile.h"
#include "splat/SpzPack.h"
#include "splat/SpzVersion4.h"

#include <zstd.h>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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
    // Degree 3 gives 45 higher-order values per splat, 15 coefficients times three colours, which
    // the loop fills below.
    spz::GaussianCloud cloud;
    cloud.resize(kSplats, 3);
    // Fixed seed 42, so every run writes the same scene and file sizes compare across runs.
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::normal_distribution<float> g(0.0f, 1.0f);
    for (int i = 0; i < kSplats; ++i) {
        const size_t k = static_cast<size_t>(i);
        const float a = u(rng) * 20.0f - 10.0f, b = u(rng) * 20.0f - 10.0f;
        float* p = &cloud.positions[3 * k];
        // i % 3 deals splats to three surfaces in turn, so neighbours in the arrays lie on
        // different surfaces. 0 is the sheet z = 0.3 sin a cos b. 1 is a wall near y = 8 with z
        // from 0 to 6. 2 is a sphere of radius about 3 centred at (0, 0, 3), using a and b as
        // angles.
        switch (i % 3) {
        case 0: p[0] = a, p[1] = b, p[2] = 0.3f * std::sin(a) * std::cos(b); break;  // ground
        case 1: p[0] = a, p[1] = 8.0f + 0.05f * g(rng), p[2] = (b + 10.0f) * 0.3f; break;  // wall
        default: {
            const float r = 3.0f + 0.05f * g(rng);  // an object
            p[0] = r * std::cos(a) * std::sin(b), p[1] = r * std::sin(a) * std::sin(b), p[2] = 3.0f + r * std::cos(b);
        }
        }
        for (int c = 0; c < 3; ++c) {
            // Log scales near -4.5, e.g. exp(-4.5) ≈ 0.011 units; colours follow position through
            // sin with noise added.
            cloud.scales[3 * k + c] = -4.5f + 0.8f * g(rng);
            cloud.colors[3 * k + c] = 0.8f * std::sin(0.3f * p[c] + c) + 0.2f * g(rng);
        }
        // Alpha is a logit: 2.0 becomes about 0.88 opacity through the sigmoid in dotSplatBytes.
        cloud.alphas[k] = 2.0f + 2.0f * g(rng);
        float q[4], norm = 0.0f;
        for (float& v : q) {
            v = g(rng);
            norm += v * v;
        }
        // Four Gaussian values divided by their length, so each stored rotation has unit norm.
        for (int c = 0; c < 4; ++c) cloud.rotations[4 * k + c] = q[c] / std::sqrt(norm);
        // The first 9 of the 45 values are drawn with spread 0.08, the other 36 with 0.03.
        for (int j = 0; j < 45; ++j) cloud.sh[45 * k + j] = (j < 9 ? 0.08f : 0.03f) * g(rng);
    }
    return cloud;
}

// The 32-byte-per-splat layout of a scene: position, linear scale, colour
// and opacity bytes, rotation bytes w, x, y, z.
std::vector<uint8_t> dotSplatBytes(const spz::GaussianCloud& c)
{
    // 32 bytes per splat, 32,000,000 for the million here.
    std::vector<uint8_t> out(32 * static_cast<size_t>(c.numPoints));
    // Rounds, then clamps to 0..255, so out-of-range values saturate instead of wrapping.
    const auto toByte = [](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    for (size_t i = 0; i < static_cast<size_t>(c.numPoints); ++i) {
        uint8_t* s = &out[32 * i];
        float f[6];
        // Position and exp of the log scale as six floats, copied in host byte order to bytes 0 to
        // 23.
        for (int k = 0; k < 3; ++k) f[k] = c.positions[3 * i + k], f[3 + k] = std::exp(c.scales[3 * i + k]);
        std::memcpy(s, f, sizeof f);
        // 0.28209479 is the degree-0 spherical harmonic constant; a colour coefficient of 0 gives
        // 0.5 * 255 = 127.5, stored as 128.
        for (int k = 0; k < 3; ++k) s[24 + k] = toByte((0.5 + 0.28209479 * c.colors[3 * i + k]) * 255.0);
        // Sigmoid of alpha scaled to a byte: alpha 2.0 gives 255 / (1 + e^-2) ≈ 224.6, stored as
        // 225.
        s[27] = toByte(255.0 / (1.0 + std::exp(-c.alphas[i])));
        const float* q = &c.rotations[4 * i];
        // q[3] is taken as w and moved first. Each component maps through * 128 + 128, so 1.0
        // gives 256 and clamps to 255, while -1.0 gives 0.
        const float wxyz[4] = {q[3], q[0], q[1], q[2]};
        for (int k = 0; k < 4; ++k) s[28 + k] = toByte(wxyz[k] * 128.0 + 128.0);
    }
    return out;
}

struct Fixture {
    std::filesystem::path folder;
    std::string spzPath, plyPath, spz4Path, dotSplatPath;
    spz::Array<uint8_t> version4;    // the version-4 file's bytes
    spz::GaussianCloud cloud;
    spz::Array<uint8_t> serialized;  // uncompressed SPZ content
    spz::Array<uint8_t> gzipped;     // the SPZ file's bytes
    Fixture()
    {
        // A fixed folder under the system temp directory, created if missing; the destructor
        // removes it with every file in it.
        folder = std::filesystem::temp_directory_path() / "tarnix-bench-splat-files";
        std::filesystem::create_directories(folder);
        spzPath = (folder / "scene.spz").string();
        plyPath = (folder / "scene.ply").string();
        cloud = makeScene();
        spz::PackedSplats packed;
        // Packed and serialized apart from writeSpzFile, so serialized holds the uncompressed
        // content the gzip baselines compress and are sized against.
        spz::packGaussians(cloud, packed);
        serialized = spz::serializePackedGaussians(packed);
        spz::writeSpzFile(cloud, spzPath);
        spz::writeSplatPly(cloud, plyPath);
        spz4Path = (folder / "scene4.spz").string();
        dotSplatPath = (folder / "scene.splat").string();
        // version4 stays in memory for BM_ZstdStreams and is written unchanged to scene4.spz for
        // BM_Spz4Load.
        spz::saveSpzVersion4(cloud, version4);
        std::ofstream(spz4Path, std::ios::binary)
            .write(reinterpret_cast<const char*>(version4.data()), static_cast<std::streamsize>(version4.size()));
        const std::vector<uint8_t> dot = dotSplatBytes(cloud);
        std::ofstream(dotSplatPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(dot.data()), static_cast<std::streamsize>(dot.size()));
        // gzipped is read back from the file writeSpzFile produced, so BM_GzipDecompress inflates
        // exactly the bytes BM_SpzLoad reads; opening at the end lets tellg give the size.
        std::ifstream in(spzPath, std::ios::binary | std::ios::ate);
        gzipped.resize(static_cast<size_t>(in.tellg()));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(gzipped.data()), static_cast<std::streamsize>(gzipped.size()));
    }
    // Runs at static destruction, after all benches, deleting the files.
    ~Fixture() { std::filesystem::remove_all(folder); }
};

Fixture& fixture()
{
    // Built on first use by whichever bench calls it first; that call comes before the bench's
    // timed loop, so the setup is never timed.
    static Fixture f;
    return f;
}

void BM_SpzSave(benchmark::State& state)
{
    Fixture& f = fixture();
    // Overwrites the same path each iteration; a false return marks the bench as skipped with an
    // error.
    for (auto _ : state)
        if (!spz::writeSpzFile(f.cloud, f.spzPath)) state.SkipWithError("save failed");
    // The file size is read after the loop, from the last save.
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(f.spzPath)) / 1e6;
}
BENCHMARK(BM_SpzSave)->Unit(benchmark::kMillisecond)->Iterations(3);

// zlib alone: the serialized content deflated in one call with the same
// level, window and memory level.
void BM_GzipCompress(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        // Zero-initialised, so zalloc, zfree and opaque are null and zlib uses its default
        // allocators.
        z_stream z{};
        // windowBits 31 is 15 plus 16, which makes zlib write a gzip wrapper with a 32 KB window;
        // memLevel 9 is zlib's largest.
        deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
        // deflateBound gives an upper bound on the output, so one deflate call with Z_FINISH is
        // enough to reach Z_STREAM_END.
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
        // A fresh cloud each iteration, so filling the result is timed too; a point count other
        // than kSplats also counts as failure.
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
        // Sized to the serialized content, the inflated size of the file's bytes; output that does
        // not fit stops inflate short of Z_STREAM_END and skips the bench.
        spz::Array<uint8_t> out(f.serialized.size());
        z_stream z{};
        // 31 again: gzip-wrapped input only, with a 32 KB window.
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
    // dup saves the console's descriptor 1, and dup2 points 1 at /dev/null for the loop; the flush
    // before this sends earlier output to the console, not to /dev/null.
    const int console = dup(1), devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    for (auto _ : state) {
        spz::GaussianCloud cloud;
        if (!spz::readPly(f.plyPath, cloud) || cloud.numPoints != kSplats) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(cloud.sh.data());
    }
    // Pushes anything the loader left in stdout's buffer into /dev/null before descriptor 1 is
    // restored.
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
        // Opened at the end so tellg gives the size, then rewound and read whole; !in catches a
        // short read.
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

void BM_Spz4Load(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        spz::GaussianCloud cloud;
        if (!spz::readSpz(f.spz4Path, cloud) || cloud.numPoints != kSplats) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(cloud.sh.data());
    }
    state.counters["file_MB"] = static_cast<double>(f.version4.size()) / 1e6;
}
BENCHMARK(BM_Spz4Load)->Unit(benchmark::kMillisecond)->Iterations(8);

// zstd alone: each stream of the version-4 file, already in memory,
// decompressed in one call into a new buffer of its stated size.
void BM_ZstdStreams(benchmark::State& state)
{
    Fixture& f = fixture();
    const uint8_t* bytes = f.version4.data();
    // Header fields as this code reads them: the stream count is byte 15, and a 32-bit
    // little-endian table offset sits at byte 16.
    const uint32_t toc = tarnix::loadLE<uint32_t>(bytes + 16);
    const unsigned streams = bytes[15];
    // One decompression context, made outside the loop and reused for every stream and iteration,
    // so its creation is not timed.
    ZSTD_DCtx* context = ZSTD_createDCtx();
    for (auto _ : state) {
        // Each table entry is 16 bytes, the compressed size then the inflated size, both 64-bit.
        // Stream data starts right after the table and the streams follow one another. For
        // example, 4 streams with the table at 32 put the first stream at 32 + 64 = 96.
        size_t at = toc + 16 * streams;
        for (unsigned s = 0; s < streams; ++s) {
            const uint64_t compressed = tarnix::loadLE<uint64_t>(bytes + toc + 16 * s);
            const uint64_t inflated = tarnix::loadLE<uint64_t>(bytes + toc + 16 * s + 8);
            // A new buffer per stream at the size the table states; any other return, including a
            // zstd error code, skips the bench.
            spz::Array<uint8_t> out(inflated);
            if (ZSTD_decompressDCtx(context, out.data(), out.size(), bytes + at, compressed) != inflated)
                state.SkipWithError("zstd failed");
            benchmark::DoNotOptimize(out.data());
            at += compressed;
        }
    }
    ZSTD_freeDCtx(context);
}
BENCHMARK(BM_ZstdStreams)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_DotSplatLoad(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        spz::GaussianCloud cloud;
        std::string error;
        // The error text is not used; only the boolean and the point count decide failure.
        if (!spz::readDotSplatFile(f.dotSplatPath, cloud, error) || cloud.numPoints != kSplats)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(cloud.rotations.data());
    }
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(f.dotSplatPath)) / 1e6;
}
BENCHMARK(BM_DotSplatLoad)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_DotSplatReadBytes(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        std::ifstream in(f.dotSplatPath, std::ios::binary | std::ios::ate);
        const auto size = static_cast<size_t>(in.tellg());
        in.seekg(0);
        spz::Array<uint8_t> bytes(size);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
        if (!in) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_DotSplatReadBytes)->Unit(benchmark::kMillisecond)->Iterations(8);

} // namespace

int main(int argc, char** argv)
{
    bench::Collector c;
    bench::runAll(argc, argv, c);
    // The names carry /iterations:N because the benches set Iterations, and counter keys add
    // /counter_name; changing an Iterations value means changing these strings too.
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
    const double load4 = c.time("BM_Spz4Load/iterations:8"), zstd = c.time("BM_ZstdStreams/iterations:8");
    const double dot = c.time("BM_DotSplatLoad/iterations:8"), dotBytes = c.time("BM_DotSplatReadBytes/iterations:8");
    std::printf("SPZ version-4 load %.1f ms (%.1f MB), zstd decompression of its streams alone %.1f ms\n", load4 * 1e3,
                c.counters["BM_Spz4Load/iterations:8/file_MB"], zstd * 1e3);
    std::printf(".splat load %.1f ms (%.1f MB), reading the file's bytes into memory %.1f ms\n", dot * 1e3,
                c.counters["BM_DotSplatLoad/iterations:8/file_MB"], dotBytes * 1e3);
    bench::printRatio("SPZ version-4 load / zstd of its streams", load4, zstd, 1.3);
    bench::printRatio(".splat load / reading the file's bytes", dot, dotBytes, 1.5);
    return 0;
}
