#pragma once
// Unsigned little-endian base-128 integers, read with bounds checks.
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tarnix::varint {

// Reads one varint at p (not past end) and advances p. False when the bytes
// run out before the last group or the value needs more than 64 bits.
inline bool readSlow(const uint8_t*& p, const uint8_t* end, uint64_t& value)
{
    uint64_t result = 0;
    for (int shift = 0; p < end && shift < 64; shift += 7) {
        const uint8_t b = *p++;
        result |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) {
            value = result;
            return true;
        }
    }
    return false;
}

// Joins the 7-bit groups of the low bytes of x (top bits already clear).
inline uint64_t joinGroups(uint64_t x)
{
    x = ((x & 0x7F007F007F007F00ull) >> 1) | (x & 0x007F007F007F007Full);
    x = ((x & 0x3FFF00003FFF0000ull) >> 2) | (x & 0x00003FFF00003FFFull);
    x = ((x & 0x0FFFFFFF00000000ull) >> 4) | (x & 0x000000000FFFFFFFull);
    return x;
}

// As readSlow. A varint of up to 8 bytes is read without a branch on its
// length when 8 bytes can be loaded at p: either `end` is at least 8 bytes
// away or the caller guarantees `slack` readable bytes beyond `end`.
template <size_t Slack = 0>
inline bool read(const uint8_t*& p, const uint8_t* end, uint64_t& value)
{
    if (static_cast<size_t>(end - p) + Slack >= 8) [[likely]] {
        uint64_t b;
        std::memcpy(&b, p, 8);
        const uint64_t stops = ~b & 0x8080808080808080ull;
        if (stops) [[likely]] {
            const uint64_t keep = stops ^ (stops - 1);  // up to the first stop bit
            const uint8_t* next = p + (std::countr_zero(stops) >> 3) + 1;
            if (next <= end) [[likely]] {
                value = joinGroups(b & keep & 0x7F7F7F7F7F7F7F7Full);
                p = next;
                return true;
            }
            return false;
        }
    }
    return readSlow(p, end, value);
}

inline void append(std::vector<uint8_t>& out, uint64_t value)
{
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

inline int length(uint64_t value)
{
    int n = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++n;
    }
    return n;
}

} // namespace tarnix::varint
