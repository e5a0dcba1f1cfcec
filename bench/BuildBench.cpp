// End-to-end build throughput: 10,000,000 points in mode 30, uniformly
// random in a cube and on a terrain-like surface, from the first addPoints
// to the finished file, through the C interface. The time the host spends
// making its points is not counted. Also the peak resident memory of each
// build (the high-water mark is reset between them where the system
// allows).
//
// Usage: bench_build [POINTS] (10,000,000 by default).
#include "TarnixEngine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Points generated and handed to addPoints per call; the buffers in run are sized for it, so a
// total that does not divide evenly ends on a shorter chunk (2,500,000 goes in as 1,000,000,
// 1,000,000 and 500,000).
constexpr int kChunk = 1000000;
// Minimum points per second over insertion plus indexing that main counts as met.
constexpr double kTargetRate = 1500000.0;
// The peak resident set must stay strictly below this many MiB to count as met.
constexpr double kTargetPeakMiB = 2048.0;

// A small fast generator for the host's points.
struct Random {
    // Seeded by run with 1 or 2, so each shape gets its own repeatable sequence.
    uint64_t state;
    // Each call advances state by a fixed constant and scrambles a copy with xor-shifts and
    // multiplies; the top 53 bits scaled by 2^-53 give a double in [0, 1), never 1.
    double next()
    {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
    }
};

enum class Shape { Uniform, Terrain };

// Fills only the first n entries, so xyz must hold at least 3n doubles and attributes 5n bytes;
// four attribute bytes follow the height and the fifth is always 2.
void makeChunk(Shape shape, Random& rng, int n, std::vector<double>& xyz, std::vector<uint8_t>& attributes)
{
    for (int i = 0; i < n; ++i) {
        double* p = &xyz[3 * static_cast<size_t>(i)];
        uint8_t* a = &attributes[5 * static_cast<size_t>(i)];
        p[0] = rng.next() * 1000.0;
        p[1] = rng.next() * 1000.0;
        if (shape == Shape::Uniform) {
            p[2] = rng.next() * 1000.0;
        } else {
            // Rolling ground with ridges and a little scan noise.
            p[2] = 20.0 * std::sin(p[0] / 53.0) * std::cos(p[1] / 71.0) + 4.0 * std::sin(p[0] / 7.0 + p[1] / 11.0) +
                   (rng.next() - 0.5) * 0.05;
        }
        // t normalises height to about [0, 1]: the terrain stays within roughly ±24.03, hence +25
        // and /50; at z = 0 the bytes come out 135, 110, 90 and 140.
        const double t = shape == Shape::Uniform ? p[2] / 1000.0 : (p[2] + 25.0) / 50.0;
        a[0] = static_cast<uint8_t>(60 + 150 * t);
        a[1] = static_cast<uint8_t>(140 - 60 * t);
        a[2] = static_cast<uint8_t>(70 + 40 * t);
        a[3] = static_cast<uint8_t>(40 + 200 * t);
        a[4] = 2;
    }
}

// Peak resident set of the process in MiB (VmHWM), 0 when unknown.
double peakResidentMiB()
{
    // VmHWM is given in kB, so dividing by 1024 gives MiB; without /proc (or without the line) the
    // result is 0, which main reports as a missed memory target.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

// Current anonymous and file-backed resident memory in MiB.
void residentParts(double& anonymousMiB, double& fileMiB)
{
    // Leaves an argument unchanged when its line is absent, so callers must zero both first.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("RssAnon:", 0) == 0) anonymousMiB = std::strtod(line.c_str() + 8, nullptr) / 1024.0;
        if (line.rfind("RssFile:", 0) == 0) fileMiB = std::strtod(line.c_str() + 8, nullptr) / 1024.0;
    }
}

void resetPeakResident()
{
    // On Linux, writing 5 to clear_refs resets the VmHWM high-water mark; where the file cannot be
    // opened the write does nothing and the previous peak carries over.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5" << std::flush;
}

struct Result {
    double seconds = 0;
    double insertSeconds = 0;
    double peakMiB = 0;
    double peakAnonymousMiB = 0;
    double peakFileMiB = 0;
    int64_t pointsInFile = 0;
    uintmax_t fileBytes = 0;
    bool ok = false;
};

Result run(Shape shape, int64_t total, const std::filesystem::path& path)
{
    Result r;
    // Reset before this run allocates anything, so the second shape's peak does not inherit the
    // first one's.
    resetPeakResident();
    std::vector<double> xyz(3 * static_cast<size_t>(kChunk));
    std::vector<uint8_t> attributes(5 * static_cast<size_t>(kChunk));
    Random rng{shape == Shape::Uniform ? 1u : 2u};
    const double bounds[6] = {0, 0, shape == Shape::Uniform ? 0.0 : -30.0, 1000, 1000,
                              shape == Shape::Uniform ? 1000.0 : 30.0};
    using Clock = std::chrono::steady_clock;
    // On failure the result keeps ok false and every figure zero, which main prints as missed
    // targets and a failed build.
    if (!createQRN(path.wstring().c_str(), bounds, total, 30)) return r;
    // Samples the two kinds of resident memory while the build runs.
    std::atomic<bool> sampling{true};
    // The sampler writes the two peak fields alone until join, which makes its writes visible
    // before main reads them.
    std::thread sampler([&] {
        while (sampling) {
            double anonymous = 0, file = 0;
            residentParts(anonymous, file);
            r.peakAnonymousMiB = std::max(r.peakAnonymousMiB, anonymous);
            r.peakFileMiB = std::max(r.peakFileMiB, file);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // Only the addPoints calls are added, so the time makeChunk spends generating points is left
    // out.
    Clock::duration spent{};
    for (int64_t done = 0; done < total; done += kChunk) {
        const int n = static_cast<int>(std::min<int64_t>(kChunk, total - done));
        makeChunk(shape, rng, n, xyz, attributes);
        const auto start = Clock::now();
        addPoints(xyz.data(), attributes.data(), nullptr, n);
        spent += Clock::now() - start;
    }
    r.insertSeconds = std::chrono::duration<double>(spent).count();
    const auto start = Clock::now();
    // The wait polls every millisecond until getQRNProgress(2) returns 0, and that wait counts
    // towards the total.
    indexQRN(0, 0, 0);
    while (getQRNProgress(2) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    spent += Clock::now() - start;
    // Total time is insertion plus indexing; main prints compile and write as the difference from
    // insertSeconds.
    r.seconds = std::chrono::duration<double>(spent).count();
    r.peakMiB = peakResidentMiB();
    sampling = false;
    sampler.join();
    // Only a result of 1 counts as success; the file is reopened only then to count its points, a
    // negative id giving 0.
    r.ok = getQRNResult() == 1;
    if (r.ok) {
        r.fileBytes = std::filesystem::file_size(path);
        const int id = loadPointCloudFile(path.wstring().c_str());
        r.pointsInFile = id >= 0 ? getPointCount(id) : 0;
        closePointCloud(id);
    }
    // Removed so the next shape can be built at the same path.
    std::filesystem::remove(path);
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    // A non-numeric argument parses as 0 and takes the usage exit.
    const int64_t total = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : 10000000;
    if (total <= 0) {
        std::fprintf(stderr, "usage: bench_build [POINTS]\n");
        return 2;
    }
    initEngine();
    // The steady clock count in the name gives each run its own directory.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("tarnix-bench-build-" +
                      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir);
    const struct {
        const char* name;
        Shape shape;
    } shapes[] = {{"uniform", Shape::Uniform}, {"terrain", Shape::Terrain}};
    Result results[2];
    for (int s = 0; s < 2; ++s) results[s] = run(shapes[s].shape, total, dir / "bench.qrn");
    std::filesystem::remove_all(dir);
    shutdownEngine();

    std::printf("\nBuild throughput, mode 30, %lld points, first addPoints to finished file:\n",
                static_cast<long long>(total));
    bool met = true;
    for (int s = 0; s < 2; ++s) {
        const Result& r = results[s];
        // For example 10,000,000 points in 5 s is 2,000,000 points/s, which meets the 1,500,000
        // target.
        const double rate = r.seconds > 0 ? total / r.seconds : 0;
        const bool rateMet = r.ok && rate >= kTargetRate;
        // Requiring a nonzero peak makes a system without VmHWM report the memory target as missed
        // rather than met.
        const bool memoryMet = r.ok && r.peakMiB > 0 && r.peakMiB < kTargetPeakMiB;
        met = met && rateMet && memoryMet;
        std::printf("  %-8s %6.2f s  %10.0f points/s (target >= %.0f: %s)  peak RSS %7.1f MiB (target < %.0f: %s)\n",
                    shapes[s].name, r.seconds, rate, kTargetRate, rateMet ? "met" : "MISSED", r.peakMiB,
                    kTargetPeakMiB, memoryMet ? "met" : "MISSED");
        std::printf("           of it at most %.1f MiB anonymous memory and %.1f MiB mapped scratch and output pages\n",
                    r.peakAnonymousMiB, r.peakFileMiB);
        std::printf("           insertion %.2f s, compile and write %.2f s\n", r.insertSeconds,
                    r.seconds - r.insertSeconds);
        std::printf("           %lld points in the file, %.1f MiB (%.2f bytes per point)%s\n",
                    static_cast<long long>(r.pointsInFile), r.fileBytes / 1048576.0,
                    r.pointsInFile ? static_cast<double>(r.fileBytes) / r.pointsInFile : 0.0,
                    r.ok ? "" : "  BUILD FAILED");
    }
    // Exits 0 only when both shapes met both the rate and the memory target.
    return met ? 0 : 1;
}
