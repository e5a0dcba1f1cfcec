/*
 * Implements the two leaf filters. Each builds a per-point keep flag and, only when something is
 * dropped, copies the kept points into a new PointList in their original order and swaps it in.
 * The spacing filter sorts indices by x and compares each point only with already kept points
 * within spacing along x. The outlier filter buckets points into grid cells at least radius wide
 * and counts neighbours in the 27 surrounding cells, stopping once enough are found.
 */
#include "build/LeafFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tarnix::build {

namespace {

// The neighbour count a point needs in order to stay; counting also stops once it is reached.
constexpr int kOutlierNeighbours = 26;

double squaredDistance(const double* a, const double* b)
{
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

void keepOnly(PointList& points, const std::vector<uint8_t>& keep)
{
    // Keeps the source's attribute width, so point blocks and splat blocks copy alike.
    PointList kept(points.attributeBytes());
    kept.reserve(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        if (keep[i]) kept.append(points, i);
    points.swap(kept);
}

} // namespace

void filterBySpacing(PointList& points, double spacing)
{
    if (!(spacing > 0) || points.size() < 2) return;
    const size_t n = points.size();
    // The squared limit is rounded through float, so a pair at almost exactly the spacing is
    // judged against that rounded value.
    const double limit = static_cast<float>(spacing * spacing);
    std::vector<uint32_t> byX(n);
    for (uint32_t i = 0; i < n; ++i) byX[i] = i;
    // Stable, so points with equal x keep their input order and the result is repeatable.
    std::stable_sort(byX.begin(), byX.end(),
                     [&](uint32_t a, uint32_t b) { return points.position(a)[0] < points.position(b)[0]; });
    std::vector<uint32_t> kept;  // by increasing x
    kept.reserve(n);
    std::vector<uint8_t> keep(n, 0);
    for (uint32_t i : byX) {
        const double* p = points.position(i);
        bool close = false;
        // Walks the kept points from the largest x down; once one lies more than spacing behind in
        // x, every earlier one does too, and the search stops.
        for (size_t k = kept.size(); k-- > 0;) {
            const double* q = points.position(kept[k]);
            if (p[0] - q[0] > spacing) break;
            if (squaredDistance(p, q) < limit) {
                close = true;
                break;
            }
        }
        if (!close) {
            kept.push_back(i);
            keep[i] = 1;
        }
    }
    if (kept.size() < n) keepOnly(points, keep);
}

void filterOutliers(PointList& points, double radius)
{
    if (!(radius > 0) || points.empty()) return;
    const size_t n = points.size();
    const double limit = static_cast<float>(radius * radius);
    // Bucket the points into cubes no smaller than the radius (and few
    // enough per axis to fit 21 bits), so neighbours lie in adjacent cubes.
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (size_t i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], points.position(i)[a]);
            hi[a] = std::max(hi[a], points.position(i)[a]);
        }
    double cell = radius;
    // Caps the grid at a million cells per axis, below 2^21 = 2097152, so each cell index fits its
    // 21-bit field of the key; for example, a 5000 m extent with radius 0.001 gets cells of 0.005.
    for (int a = 0; a < 3; ++a) cell = std::max(cell, (hi[a] - lo[a]) / 1000000.0);
    auto cellOf = [&](const double* p, int a) { return static_cast<int64_t>((p[a] - lo[a]) / cell); };
    auto keyOf = [](int64_t x, int64_t y, int64_t z) {
        return static_cast<uint64_t>(x) | static_cast<uint64_t>(y) << 21 | static_cast<uint64_t>(z) << 42;
    };
    std::vector<std::pair<uint64_t, uint32_t>> cells(n);
    for (uint32_t i = 0; i < n; ++i) {
        const double* p = points.position(i);
        cells[i] = {keyOf(cellOf(p, 0), cellOf(p, 1), cellOf(p, 2)), i};
    }
    // Sorted by key, so each cell's points form one run that lower_bound finds.
    std::sort(cells.begin(), cells.end());
    std::vector<uint8_t> keep(n, 0);
    bool dropped = false;
    for (uint32_t i = 0; i < n; ++i) {
        const double* p = points.position(i);
        const int64_t c[3] = {cellOf(p, 0), cellOf(p, 1), cellOf(p, 2)};
        int neighbours = 0;
        for (int dz = -1; dz <= 1 && neighbours < kOutlierNeighbours; ++dz)
            for (int dy = -1; dy <= 1 && neighbours < kOutlierNeighbours; ++dy)
                for (int dx = -1; dx <= 1 && neighbours < kOutlierNeighbours; ++dx) {
                    const int64_t x = c[0] + dx, y = c[1] + dy, z = c[2] + dz;
                    // Negative indices lie below every point and are skipped; an index past the
                    // top cell simply finds no run.
                    if (x < 0 || y < 0 || z < 0) continue;
                    const uint64_t key = keyOf(x, y, z);
                    auto it = std::lower_bound(cells.begin(), cells.end(), std::make_pair(key, uint32_t{0}));
                    for (; it != cells.end() && it->first == key; ++it) {
                        // The point sits in its own cell's run and must not count itself.
                        if (it->second == i) continue;
                        if (squaredDistance(p, points.position(it->second)) < limit &&
                            ++neighbours >= kOutlierNeighbours)
                            break;
                    }
                }
        // A point with 25 neighbours within radius is dropped, while one reaching 26 stays without
        // the remaining cells being scanned.
        keep[i] = neighbours >= kOutlierNeighbours;
        dropped |= !keep[i];
    }
    if (dropped) keepOnly(points, keep);
}

} // namespace tarnix::build
