#pragma once
// 63-bit Morton codes: bit 3k is bit k of x, 3k+1 of y, 3k+2 of z (k < 21).
#include <cstdint>

#if defined(_MSC_VER) && defined(_M_X64)
#  include <immintrin.h>
#endif

namespace tarnix::morton {

constexpr uint64_t kMaskX = 0x1249249249249249ull;

// Gathers every third bit of v, starting at bit 0, into the low 21 bits.
inline uint32_t compact(uint64_t v)
{
    v &= kMaskX;
    v = (v ^ (v >> 2)) & 0x10C30C30C30C30C3ull;
    v = (v ^ (v >> 4)) & 0x100F00F00F00F00Full;
    v = (v ^ (v >> 8)) & 0x001F0000FF0000FFull;
    v = (v ^ (v >> 16)) & 0x001F00000000FFFFull;
    v = (v ^ (v >> 32)) & 0x00000000001FFFFFull;
    return static_cast<uint32_t>(v);
}

// Spreads the low 21 bits of v to every third bit.
inline uint64_t spread(uint32_t value)
{
    uint64_t v = value & 0x1FFFFFu;
    v = (v | (v << 32)) & 0x001F00000000FFFFull;
    v = (v | (v << 16)) & 0x001F0000FF0000FFull;
    v = (v | (v << 8)) & 0x100F00F00F00F00Full;
    v = (v | (v << 4)) & 0x10C30C30C30C30C3ull;
    v = (v | (v << 2)) & kMaskX;
    return v;
}

inline uint64_t encode(uint32_t x, uint32_t y, uint32_t z)
{
    return spread(x) | (spread(y) << 1) | (spread(z) << 2);
}

inline void decode(uint64_t code, uint32_t& x, uint32_t& y, uint32_t& z)
{
    x = compact(code);
    y = compact(code >> 1);
    z = compact(code >> 2);
}

#if defined(__GNUC__) && defined(__x86_64__)
#  define TARNIX_HAS_PEXT 1
// PEXT through the assembler, so the rest of the engine needs no target
// flags; callers use it only when platform::fastBitExtract() says so.
inline uint64_t pext(uint64_t v, uint64_t mask)
{
    uint64_t r;
    asm("pextq %2, %1, %0" : "=r"(r) : "r"(v), "r"(mask));
    return r;
}
#elif defined(_MSC_VER) && defined(_M_X64)
#  define TARNIX_HAS_PEXT 1
inline uint64_t pext(uint64_t v, uint64_t mask) { return _pext_u64(v, mask); }
#else
#  define TARNIX_HAS_PEXT 0
inline uint64_t pext(uint64_t v, uint64_t) { return v; }
#endif

// decode() with PEXT; only for processors where it is fast.
inline void decodeFast(uint64_t code, uint32_t& x, uint32_t& y, uint32_t& z)
{
    x = static_cast<uint32_t>(pext(code, kMaskX));
    y = static_cast<uint32_t>(pext(code, kMaskX << 1));
    z = static_cast<uint32_t>(pext(code, kMaskX << 2));
}

} // namespace tarnix::morton
