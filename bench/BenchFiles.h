#pragma once
// Pieces the benchmark programs share: a large tree written quickly, and a
// guard that keeps the engine's loading messages off the figures.
#include "QrnWriter.h"
#include "format/ByteIO.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cmath>
#include <random>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench {

// A version-20 file of `count` nodes in a balanced tree over a 1000 x 1000 x
// 100 box, one point per node, written once to the temporary directory.
inline std::string balancedTreeFile(int count)
{
    const std::string path =
        std::filesystem::temp_directory_path() / ("tarnix-bench-tree-" + std::to_string(count) + ".qrn");
    if (std::filesystem::exists(path)) return path;
    std::vector<uint8_t> table;
    table.reserve(17 * static_cast<size_t>(count));
    std::function<void(int, int)> add = [&](int n, int depth) {
        const int lower = (n - 1) / 2, upper = n - 1 - lower;
        const size_t at = table.size();
        table.resize(at + 17);
        // Split x and y in turn, z every third level.
        const int axis = depth % 3 == 2 ? 2 : depth % 2;
        table[at] = static_cast<uint8_t>((lower ? 1 : 0) | (upper ? 2 : 0) | (axis == 0 ? 4 : axis == 1 ? 8 : 16));
        if (lower) add(lower, depth + 1);
        if (upper) add(upper, depth + 1);
    };
    add(count, 0);
    const uint64_t dataStart = 124 + 17 * static_cast<uint64_t>(count);
    for (int i = 0; i < count; ++i) {
        uint8_t* r = table.data() + 17 * static_cast<size_t>(i);
        tarnix::storeLE<uint32_t>(r + 1, 1);
        tarnix::storeLE<uint32_t>(r + 5, 1);
        tarnix::storeLE<uint64_t>(r + 9, dataStart + 17 * static_cast<uint64_t>(i));
    }
    std::vector<uint8_t> header(124, 0);
    tarnix::storeLE<int32_t>(header.data(), 19800707);
    tarnix::storeLE<int32_t>(header.data() + 4, 20);
    tarnix::storeLE<int32_t>(header.data() + 8, count);
    tarnix::storeLE<int64_t>(header.data() + 12, count);
    const double box[6] = {0, 0, 0, 1000, 1000, 100};
    for (int k = 0; k < 6; ++k) tarnix::storeLE<double>(header.data() + 20 + 8 * k, box[k]);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header.data()), 124);
    out.write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size()));
    std::vector<char> data(17 * static_cast<size_t>(count), 0);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return path;
}

// One leaf of a dense terrain scan as the builder makes it: `points` points
// on a gently curved 0.9 m x 0.9 m ground patch (about 5 mm spacing at
// 32,767 points), colours and intensity varying smoothly; 1 mm position
// units for versions 18 and 200.
inline qrntest::TestCloud terrainLeaf(int version, int points)
{
    qrntest::TestCloud cloud;
    cloud.version = version;
    const double box[6] = {1000, 2000, 50, 1000.9, 2000.9, 50.9};
    std::copy(box, box + 6, cloud.box);
    qrntest::TestNode node;
    node.childFlags = 4;
    node.step = 10;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < points; ++i) {
        qrntest::TestPoint p;
        p.x = u(rng) * 0.9;
        p.y = u(rng) * 0.9;
        p.z = 0.3 + 0.1 * std::sin(p.x * 3.0) * std::cos(p.y * 2.0) + u(rng) * 0.003;
        const double t = p.z / 0.5;
        p.r = static_cast<uint8_t>(80 + 100 * t);
        p.g = static_cast<uint8_t>(120 + 60 * std::sin(p.x * 4.0));
        p.b = static_cast<uint8_t>(60 + 40 * t);
        p.i = static_cast<uint8_t>(100 + 80 * t + 10 * u(rng));
        p.c = 2;
        for (int k = 0; k < 56; ++k) p.splat[k] = static_cast<float>(u(rng) - 0.5);
        node.points.push_back(p);
    }
    cloud.nodes.push_back(node);
    return cloud;
}

// A terrain of `count` points split like a scan's tree: a node splits its
// longest edge until it holds at most 16,384 points, and every inner node
// keeps an even eighth of its subtree.
inline std::string terrainFile(size_t count)
{
    const std::string path = std::filesystem::temp_directory_path() / ("tarnix-bench-terrain-" + std::to_string(count) + ".qrn");
    if (std::filesystem::exists(path)) return path;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<qrntest::TestPoint> points(count);
    for (auto& p : points) {
        p.x = u(rng) * 400;
        p.y = u(rng) * 400;
        p.z = 20 + 8 * std::sin(p.x * 0.03) * std::cos(p.y * 0.02) + u(rng) * 0.05;
        p.r = static_cast<uint8_t>(60 + 5 * p.z);
        p.g = static_cast<uint8_t>(100 + p.x * 0.2);
        p.b = 70;
        p.i = static_cast<uint8_t>(p.z * 6);
        p.c = 2;
    }
    qrntest::TestCloud cloud;
    cloud.version = 30;
    const double box[6] = {0, 0, 0, 400, 400, 40};
    std::copy(box, box + 6, cloud.box);
    std::function<void(std::vector<qrntest::TestPoint>&, const double*)> build = [&](std::vector<qrntest::TestPoint>& pts,
                                                                             const double* b) {
        const size_t at = cloud.nodes.size();
        cloud.nodes.emplace_back();
        const double e[3] = {b[3] - b[0], b[4] - b[1], b[5] - b[2]};
        const int axis = static_cast<int>(std::max_element(e, e + 3) - e);
        const uint8_t axisBit = axis == 0 ? 4 : axis == 1 ? 8 : 16;
        if (pts.size() <= 16384) {
            for (auto& p : pts) {
                p.x -= b[0];
                p.y -= b[1];
                p.z -= b[2];
            }
            cloud.nodes[at].childFlags = axisBit;
            cloud.nodes[at].points = std::move(pts);
            return;
        }
        std::shuffle(pts.begin(), pts.end(), rng);
        const size_t keep = pts.size() / 8;
        std::vector<qrntest::TestPoint> own(pts.begin(), pts.begin() + static_cast<long>(keep)), lower, upper;
        const double mid = (b[axis] + b[axis + 3]) / 2;
        for (size_t i = keep; i < pts.size(); ++i) ((&pts[i].x)[axis] < mid ? lower : upper).push_back(pts[i]);
        std::vector<qrntest::TestPoint>().swap(pts);
        for (auto& p : own) {
            p.x -= b[0];
            p.y -= b[1];
            p.z -= b[2];
        }
        cloud.nodes[at].points = std::move(own);
        double lb[6], ub[6];
        std::copy(b, b + 6, lb);
        std::copy(b, b + 6, ub);
        lb[axis + 3] = mid;
        ub[axis] = mid;
        uint8_t flags = axisBit;
        if (!lower.empty()) {
            flags |= 1;
            build(lower, lb);
        }
        if (!upper.empty()) {
            flags |= 2;
            build(upper, ub);
        }
        cloud.nodes[at].childFlags = flags;
    };
    build(points, box);
    qrntest::writeFile(path, encodeQrn(cloud));
    return path;
}

// While alive, standard output goes to /dev/null.
class Quiet {
public:
    Quiet() : console_(dup(1)), null_(std::fopen("/dev/null", "w")) { set(true); }
    ~Quiet()
    {
        set(false);
        close(console_);
        std::fclose(null_);
    }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    void set(bool on)
    {
        std::cout.flush();
        std::fflush(stdout);
        dup2(on ? fileno(null_) : console_, 1);
    }
    int console_;
    std::FILE* null_;
};

} // namespace bench
