#pragma once
// The occupancy grid that thins the points moving up into an inner node: at
// most one point per cell. Cells are cubes of the node's cell size laid from
// the node box minimum; a point's cell index is ix + (iy + iz * ny) * nx.
//
// Small grids are a dense bitset; larger ones an open-addressing hash set of
// the taken indices, sized for the points that will be offered (a bitset of
// millions of cells would cost more to clear than the points cost to test).
// Both give the same answers. Used by the one thread compiling the node.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnix::build {

class QRNSparseGrid {
public:
    // Grids up to this many cells are a bitset.
    static constexpr double kDenseCells = 1 << 22;

    // `box` is the node box (min x, y, z, max x, y, z); `expectedPoints` the
    // number of points that will be offered at most.
    QRNSparseGrid(const double box[6], double cellSize, size_t expectedPoints);

    // Takes the point's cell when it lies in the grid and is still free.
    bool add(double x, double y, double z);

    bool dense() const { return !bits_.empty(); }
    double capacity() const { return capacity_; }

private:
    bool insertHashed(uint64_t key);

    double origin_[3];
    double inverseCell_;
    double nx_, ny_, nz_;
    double capacity_;
    std::vector<uint64_t> bits_;
    std::vector<uint64_t> table_;  // index + 1 per entry; 0 is empty
    uint64_t mask_ = 0;
    size_t used_ = 0;
};

} // namespace tarnix::build
