/*
 * Builds the thinning grid from the node box. It counts the cells per axis and chooses a bitset
 * when the grid has at most kDenseCells cells, or an open-addressing hash set otherwise. add maps
 * a point to its cell index and claims that index in whichever store was chosen.
 */
#include "build/QRNSparseGrid.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tarnix::build {

QRNSparseGrid::QRNSparseGrid(const double box[6], double cellSize, size_t expectedPoints)
    : origin_{box[0], box[1], box[2]}, inverseCell_(cellSize > 0 ? 1.0 / cellSize : 0.0)
{
    nx_ = std::ceil((box[3] - box[0]) * inverseCell_);
    ny_ = std::ceil((box[4] - box[1]) * inverseCell_);
    nz_ = std::ceil((box[5] - box[2]) * inverseCell_);
    // The capacity counts one extra cell per axis for points lying on the box's maximum faces.
    // Example: a 10-unit edge with 2.5-unit cells gives nx 4, and the grid reserves 5 cells along
    // that axis.
    capacity_ = (nx_ + 1) * (ny_ + 1) * (nz_ + 1);
    // NaN, infinite or sub-1 products set the capacity to 0, which makes add reject every point.
    if (!(capacity_ >= 1) || !std::isfinite(capacity_)) capacity_ = 0;
    if (capacity_ > 0 && capacity_ <= kDenseCells) {
        bits_.assign((static_cast<size_t>(capacity_) + 63) / 64, 0);
    } else {
        // At least 131068 buckets, and twice the points that may be offered.
        const size_t buckets = std::bit_ceil(std::max<size_t>(131072, 2 * expectedPoints));
        table_.assign(buckets, 0);
        mask_ = buckets - 1;
    }
}

bool QRNSparseGrid::add(double x, double y, double z)
{
    const double ix = std::trunc((x - origin_[0]) * inverseCell_);
    const double iy = std::trunc((y - origin_[1]) * inverseCell_);
    const double iz = std::trunc((z - origin_[2]) * inverseCell_);
    const double index = ix + (iy + iz * ny_) * nx_;
    // The negated comparisons also reject NaN indices.
    if (!(index >= 0) || !(index < capacity_)) return false;
    const uint64_t i = static_cast<uint64_t>(index);
    if (!bits_.empty()) {
        uint64_t& word = bits_[i >> 6];
        const uint64_t bit = 1ull << (i & 63);
        if (word & bit) return false;
        word |= bit;
        return true;
    }
    // Keys are stored as index + 1 so that 0 can mark an empty bucket.
    return insertHashed(i + 1);
}

bool QRNSparseGrid::insertHashed(uint64_t key)
{
    // Keeps the table at most half full: when the next key would pass that, the table doubles and
    // every stored key is inserted again.
    if (2 * (used_ + 1) > table_.size()) {
        // Offered more points than announced: double the table.
        std::vector<uint64_t> old(table_.size() * 2, 0);
        old.swap(table_);
        mask_ = table_.size() - 1;
        used_ = 0;
        for (uint64_t k : old)
            if (k) insertHashed(k);
    }
    // The multiply and shift spread nearby cell indices over the buckets; collisions probe the
    // following buckets one by one.
    uint64_t h = key * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    for (uint64_t slot = h & mask_;; slot = (slot + 1) & mask_) {
        if (table_[slot] == key) return false;
        if (table_[slot] == 0) {
            table_[slot] = key;
            ++used_;
            return true;
        }
    }
}

} // namespace tarnix::build
