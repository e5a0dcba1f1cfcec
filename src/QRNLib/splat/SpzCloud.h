#pragma once
// The interchange records of whole splat scenes: `spz::GaussianCloud`, the
// unpacked form every splat reader fills and every writer takes, and
// `PackedSplats`, its quantised form as the SPZ format stores it. Both are
// plain values owned by whoever holds them; no thread is attached.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarnix::spz {

// An allocator whose resize leaves new elements uninitialised, so arrays
// that are about to be filled whole are not zeroed first, and pages of a
// large array are only touched when their data is written.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept
    {
    }
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T>
using Array = std::vector<T, DefaultInitAllocator<T>>;

constexpr int kMaxShDegree = 3;
constexpr uint32_t kMaxPoints = 10000000;  // the most points an SPZ file may hold
constexpr uint8_t kFlagAntialiased = 0x1;

// Spherical-harmonics coefficients per channel above degree 0: 0, 3, 8, 15.
constexpr int shCoefficientsForDegree(int degree)
{
    return degree <= 0 ? 0 : degree == 1 ? 3 : degree == 2 ? 8 : 15;
}
// The highest complete degree that `perChannel` coefficients hold.
constexpr int shDegreeForCoefficients(int perChannel)
{
    return perChannel < 3 ? 0 : perChannel < 8 ? 1 : perChannel < 15 ? 2 : 3;
}

struct GaussianCloud {
    int numPoints = 0;
    int shDegree = 0;
    uint8_t flags = 0;          // bit 0: antialiased
    Array<float> positions;     // 3N: x, y, z
    Array<float> scales;        // 3N: natural logarithms of the axis scales
    Array<float> rotations;     // 4N: quaternion x, y, z, w
    Array<float> alphas;        // N: opacity before the logistic function
    Array<float> colors;        // 3N: degree-0 coefficients, red, green, blue
    Array<float> sh;            // 3DN: coefficient-major, then channel

    bool antialiased() const { return (flags & kFlagAntialiased) != 0; }
    // Sizes every array for `count` points of `degree`; contents undefined.
    void resize(int count, int degree);
    // Whether every array has the size that numPoints and shDegree imply;
    // names the first that does not in `failed` when it is given.
    bool consistent(const char** failed = nullptr) const;
};

struct PackedSplats {
    int numPoints = 0;
    int shDegree = 0;
    uint8_t flags = 0;
    int fixedPointBits = 12;
    bool usesFloat16 = false;   // positions as three half floats (version 1)
    Array<uint8_t> positions;   // 9 bytes per point, or 6 with half floats
    Array<uint8_t> alphas;      // 1
    Array<uint8_t> colors;      // 3
    Array<uint8_t> scales;      // 3
    Array<uint8_t> rotations;   // 3
    Array<uint8_t> sh;          // 3D
};

} // namespace tarnix::spz
