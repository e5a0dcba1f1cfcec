#pragma once
// The decoded points of one build node while it is being compiled: positions
// in cloud coordinates and each point's attribute block, kept in two flat
// arrays so that a list of plain points costs 29 bytes a point. Owned by its
// node and used by the one thread that compiles it.
#include <cstdint>
#include <cstring>
#include <vector>

namespace tarnix::build {

class PointList {
public:
    explicit PointList(int attributeBytes = 5) : attributeBytes_(attributeBytes) {}

    size_t size() const { return xyz_.size() / 3; }
    bool empty() const { return xyz_.empty(); }
    int attributeBytes() const { return attributeBytes_; }

    const double* position(size_t i) const { return xyz_.data() + 3 * i; }
    const uint8_t* attributes(size_t i) const { return attributes_.data() + i * attributeBytes_; }

    void reserve(size_t n)
    {
        xyz_.reserve(3 * n);
        attributes_.reserve(n * attributeBytes_);
    }
    // Makes room for n points and returns the first new position and
    // attribute block for the caller to fill.
    void grow(size_t n, double*& xyz, uint8_t*& attributes)
    {
        const size_t at = size();
        xyz_.resize(3 * (at + n));
        attributes_.resize((at + n) * attributeBytes_);
        xyz = xyz_.data() + 3 * at;
        attributes = attributes_.data() + at * attributeBytes_;
    }
    // Appends point i of `from` (same attribute size).
    void append(const PointList& from, size_t i)
    {
        const double* p = from.position(i);
        xyz_.insert(xyz_.end(), p, p + 3);
        const uint8_t* a = from.attributes(i);
        attributes_.insert(attributes_.end(), a, a + attributeBytes_);
    }
    void clear()
    {
        xyz_.clear();
        attributes_.clear();
    }
    // Clears and gives the memory back.
    void release()
    {
        std::vector<double>().swap(xyz_);
        std::vector<uint8_t>().swap(attributes_);
    }
    void swap(PointList& other)
    {
        xyz_.swap(other.xyz_);
        attributes_.swap(other.attributes_);
        std::swap(attributeBytes_, other.attributeBytes_);
    }

private:
    int attributeBytes_;
    std::vector<double> xyz_;
    std::vector<uint8_t> attributes_;
};

} // namespace tarnix::build
