#pragma once
// A small version-20 cloud whose points sit on a 1/8 grid inside their node
// boxes (so every coordinate is exact in the file), with a few points on
// known spots, and a reader of every point for the tests' own answers.
#include "EngineTest.h"

#include <functional>
#include <random>
#include <vector>

namespace qrntest {

struct CloudPoint {
    double p[3];
    uint8_t a[5];
    int node;
    uint32_t index;
};

// Root box 0..8 on every axis, `depth` levels of splits (x, y, z in turn),
// `perNode` points in each node. The root also holds the spots.
inline TestCloud knownCloud(int depth = 3, int perNode = 20, uint32_t seed = 7,
                            const std::vector<std::array<double, 3>>& spots = {})
{
    TestCloud cloud;
    cloud.version = 20;
    for (int k = 0; k < 3; ++k) {
        cloud.box[k] = 0;
        cloud.box[k + 3] = 8;
    }
    std::mt19937 rng(seed);
    std::function<void(int, const double*)> add = [&](int level, const double* box) {
        const int axis = level % 3;
        TestNode node;
        node.childFlags = static_cast<uint8_t>((level < depth ? 3 : 0) | (axis == 0 ? 4 : axis == 1 ? 8 : 16));
        if (level == 0)
            for (const auto& s : spots) {
                TestPoint p;
                p.x = s[0];
                p.y = s[1];
                p.z = s[2];
                p.r = 200;
                p.c = 1;
                node.points.push_back(p);
            }
        for (int i = 0; i < perNode; ++i) {
            TestPoint p;
            double* xyz[3] = {&p.x, &p.y, &p.z};
            for (int k = 0; k < 3; ++k) {
                const int steps = static_cast<int>((box[k + 3] - box[k]) * 8);
                *xyz[k] = static_cast<double>(rng() % static_cast<unsigned>(steps + 1)) / 8.0;
            }
            p.r = static_cast<uint8_t>(rng());
            p.g = static_cast<uint8_t>(rng());
            p.b = static_cast<uint8_t>(rng());
            p.i = static_cast<uint8_t>(rng());
            p.c = static_cast<uint8_t>(rng() % 4);
            node.points.push_back(p);
        }
        cloud.nodes.push_back(node);
        if (level >= depth) return;
        const double mid = (box[axis] + box[axis + 3]) / 2;
        double lower[6], upper[6];
        std::copy(box, box + 6, lower);
        std::copy(box, box + 6, upper);
        lower[axis + 3] = mid;
        upper[axis] = mid;
        add(level + 1, lower);
        add(level + 1, upper);
    };
    add(0, cloud.box);
    return cloud;
}

// Every stored point of the cloud in pre-order, in world coordinates.
inline std::vector<CloudPoint> allPoints(int id)
{
    std::vector<CloudPoint> out;
    const int nodes = getNodeCount(id);
    for (int n = 0; n < nodes; ++n) {
        const int count = getNodePointCount(id, n);
        std::vector<double> pos(3 * size_t(count));
        std::vector<uint8_t> attr(5 * size_t(count));
        if (count) getNodePoints(pos.data(), attr.data(), id, n, true);
        for (int i = 0; i < count; ++i) {
            CloudPoint c{{pos[3 * i], pos[3 * i + 1], pos[3 * i + 2]}, {}, n, uint32_t(i)};
            std::copy(&attr[5 * i], &attr[5 * i] + 5, c.a);
            out.push_back(c);
        }
    }
    return out;
}

// The selected points as getSelectedPoints returns them.
struct Selected {
    std::vector<double> positions;
    std::vector<uint8_t> attributes;
};
inline Selected readSelection(int64_t offset = 0, int64_t count = -1)
{
    if (count < 0) count = getSelectedPointsCount();
    Selected s;
    s.positions.assign(3 * size_t(count), -1.0);
    s.attributes.assign(5 * size_t(count), 0);
    getSelectedPoints(s.positions.data(), s.attributes.data(), nullptr, offset, count);
    return s;
}

} // namespace qrntest
