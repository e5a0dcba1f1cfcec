#pragma once
// Little-endian loads and stores on unaligned bytes. Every file format of the
// engine is little-endian; memcpy keeps these free of alignment traps.
#include <bit>
#include <cstdint>
#include <cstring>

namespace tarnix {

static_assert(std::endian::native == std::endian::little, "the engine assumes a little-endian host");

template <class T>
inline T loadLE(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
inline void storeLE(uint8_t* p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

// a + b <= limit without overflow.
inline bool fitsWithin(uint64_t a, uint64_t b, uint64_t limit)
{
    return a <= limit && b <= limit - a;
}

} // namespace tarnix
