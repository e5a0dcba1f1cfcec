// qrn-sample OUT.qrn [POINTS]: writes a small synthetic scan, a coloured
// terrain with a few boxes on it, as a version-20 QRN file. Inner nodes keep
// a thinned sample of their subtree so that a coarse view needs only the top
// of the tree.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

namespace {

struct Point {
    float x, y, z;
    uint8_t rgb[3], intensity, cls;
};

struct Node {
    uint8_t flags = 0;
    std::vector<Point> points;  // absolute coordinates until written
    double box[6];
};

constexpr size_t kLeafPoints = 8192;
constexpr int kThinning = 8;  // an inner node keeps every 8th point of its subtree

// Splits `points` along the box's longest axis, pre-order into `nodes`.
void build(std::vector<Point>& points, const double box[6], std::vector<Node>& nodes, std::mt19937& rng)
{
    const size_t at = nodes.size();
    nodes.emplace_back();
    std::copy(box, box + 6, nodes[at].box);
    const double extent[3] = {box[3] - box[0], box[4] - box[1], box[5] - box[2]};
    const int axis = static_cast<int>(std::max_element(extent, extent + 3) - extent);
    const uint8_t axisBit = axis == 0 ? 4 : axis == 1 ? 8 : 16;
    if (points.size() <= kLeafPoints) {
        nodes[at].flags = axisBit;
        nodes[at].points = std::move(points);
        return;
    }
    std::shuffle(points.begin(), points.end(), rng);
    const size_t keep = points.size() / kThinning;
    std::vector<Point> rest(points.begin() + static_cast<long>(keep), points.end());
    nodes[at].points.assign(points.begin(), points.begin() + static_cast<long>(keep));
    const double mid = (box[axis] + box[axis + 3]) / 2;
    std::vector<Point> lower, upper;
    for (const Point& p : rest) ((&p.x)[axis] < mid ? lower : upper).push_back(p);
    uint8_t flags = axisBit;
    double lowerBox[6], upperBox[6];
    std::copy(box, box + 6, lowerBox);
    std::copy(box, box + 6, upperBox);
    lowerBox[axis + 3] = mid;
    upperBox[axis] = mid;
    if (!lower.empty()) {
        flags |= 1;
        build(lower, lowerBox, nodes, rng);
    }
    if (!upper.empty()) {
        flags |= 2;
        build(upper, upperBox, nodes, rng);
    }
    nodes[at].flags = flags;
}

std::vector<Point> makeTerrain(size_t count, std::mt19937& rng)
{
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<Point> points;
    points.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        Point p;
        p.x = u(rng) * 200.0f;
        p.y = u(rng) * 120.0f;
        float h = 6.0f * std::sin(p.x * 0.05f) * std::cos(p.y * 0.07f) + 2.0f * std::sin(p.x * 0.21f + p.y * 0.13f);
        uint8_t cls = 2;  // ground
        // Three buildings.
        const float bx[3] = {50, 120, 160}, by[3] = {40, 80, 30};
        for (int b = 0; b < 3; ++b) {
            if (std::fabs(p.x - bx[b]) < 10 && std::fabs(p.y - by[b]) < 7) {
                h = 12.0f + 4.0f * b;
                cls = 6;
            }
        }
        p.z = h + 20.0f + (u(rng) - 0.5f) * 0.05f;
        const float t = std::clamp((h + 8.0f) / 30.0f, 0.0f, 1.0f);
        p.rgb[0] = static_cast<uint8_t>(cls == 6 ? 190 : 60 + 150 * t);
        p.rgb[1] = static_cast<uint8_t>(cls == 6 ? 80 : 140 + 60 * (1 - t));
        p.rgb[2] = static_cast<uint8_t>(cls == 6 ? 60 : 70);
        p.intensity = static_cast<uint8_t>(40 + 200 * t);
        p.cls = cls;
        points.push_back(p);
    }
    return points;
}

template <class T>
void put(std::vector<uint8_t>& out, T v)
{
    const auto* b = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), b, b + sizeof v);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: qrn-sample OUT.qrn [POINTS]\n");
        return 2;
    }
    const size_t count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
    if (count == 0) {
        std::fprintf(stderr, "qrn-sample: POINTS must be a positive number\n");
        return 2;
    }
    std::mt19937 rng(2026);
    std::vector<Point> points = makeTerrain(count, rng);
    double box[6] = {1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
    for (const Point& p : points)
        for (int a = 0; a < 3; ++a) {
            box[a] = std::min(box[a], static_cast<double>((&p.x)[a]));
            box[a + 3] = std::max(box[a + 3], static_cast<double>((&p.x)[a]) + 1e-3);
        }
    std::vector<Node> nodes;
    build(points, box, nodes, rng);

    std::vector<uint8_t> out;
    put(out, int32_t{19800707});
    put(out, int32_t{20});
    put(out, static_cast<int32_t>(nodes.size()));
    put(out, static_cast<int64_t>(count));
    for (double d : box) put(out, d);
    out.resize(124, 0);
    uint64_t offset = 124 + 17 * nodes.size();
    for (const Node& n : nodes) {
        put(out, n.flags);
        put(out, static_cast<uint32_t>(n.points.size()));
        put(out, static_cast<uint32_t>(n.points.size()));
        put(out, offset);
        offset += 17 * n.points.size();
    }
    for (const Node& n : nodes) {
        for (const Point& p : n.points) {
            put(out, static_cast<float>(p.x - n.box[0]));
            put(out, static_cast<float>(p.y - n.box[1]));
            put(out, static_cast<float>(p.z - n.box[2]));
            out.insert(out.end(), {p.rgb[0], p.rgb[1], p.rgb[2], p.intensity, p.cls});
        }
    }
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!file) {
        std::fprintf(stderr, "qrn-sample: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("wrote %s: %zu points in %zu nodes\n", argv[1], count, nodes.size());
    return 0;
}
