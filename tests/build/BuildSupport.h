#pragma once
// Helpers for the build tests: making points, running a build through the C
// interface and reading every point of a finished file back.
#include "TarnixEngine.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace buildtest {

struct Cloud {
    std::vector<double> xyz;         // 3 per point
    std::vector<uint8_t> attributes; // 5 per point
    std::vector<float> splats;       // 56 per point, splat clouds only
    size_t size() const { return xyz.size() / 3; }
};

// `n` points spread uniformly over [lo, hi] on every axis, with attributes
// (and splat blocks when `splat`) drawn from the same generator.
inline Cloud randomCloud(size_t n, double lo, double hi, bool splat, uint32_t seed = 1)
{
    Cloud c;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(lo, hi);
    std::uniform_real_distribution<float> f(-2.0f, 2.0f);
    for (size_t i = 0; i < n; ++i) {
        for (int a = 0; a < 3; ++a) c.xyz.push_back(u(rng));
        for (int a = 0; a < 5; ++a) c.attributes.push_back(static_cast<uint8_t>(rng()));
        if (splat)
            for (int k = 0; k < 56; ++k) c.splats.push_back(f(rng));
    }
    return c;
}

// Waits for the running build to end and returns getQRNResult().
inline int waitForBuild()
{
    while (getQRNProgress(2) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return getQRNResult();
}

// Builds `cloud` into `path` and waits for the file.
inline int buildFile(const std::filesystem::path& path, const double bounds[6], const Cloud& cloud, unsigned mode,
                     double outlierRadius = 0, double minSpacing = 0)
{
    if (!createQRN(path.wstring().c_str(), bounds, static_cast<int64_t>(cloud.size()), mode)) return 0;
    if (cloud.size() > 0 &&
        !addPoints(cloud.xyz.data(), cloud.attributes.data(), cloud.splats.empty() ? nullptr : cloud.splats.data(),
                   static_cast<int>(cloud.size())))
        return 0;
    indexQRN(outlierRadius, minSpacing, 0);
    return waitForBuild();
}

// Every point of an open cloud, node by node, with the node it came from.
struct ReadBack {
    std::vector<double> xyz;
    std::vector<uint8_t> attributes;  // 5 per point
    std::vector<float> splats;        // 56 per point
    std::vector<int> node;
};

inline ReadBack readAll(int id, bool splat)
{
    ReadBack r;
    const int nodes = getNodeCount(id);
    for (int n = 0; n < nodes; ++n) {
        const int count = getNodePointCount(id, n);
        if (count == 0) continue;
        std::vector<double> xyz(3 * static_cast<size_t>(count));
        std::vector<uint8_t> attributes(static_cast<size_t>(count) * (splat ? 224 : 5));
        if (getNodePoints(xyz.data(), attributes.data(), id, n, false) != count) continue;
        r.xyz.insert(r.xyz.end(), xyz.begin(), xyz.end());
        if (splat) {
            const float* f = reinterpret_cast<const float*>(attributes.data());
            r.splats.insert(r.splats.end(), f, f + 56 * static_cast<size_t>(count));
        } else {
            r.attributes.insert(r.attributes.end(), attributes.begin(), attributes.end());
        }
        r.node.insert(r.node.end(), static_cast<size_t>(count), n);
    }
    return r;
}

inline std::vector<uint8_t> readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace buildtest
