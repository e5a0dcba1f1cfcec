#pragma once
// The selected points of one node: one bit per stored point, point i at bit
// i mod 32 of word i / 32. A node never touched holds no words and a bit
// count of 0, and reads as having nothing selected. Bits at or beyond the
// node's point count are ignored by every reader. Guarded by the node lock:
// exclusive to change, shared to read.
#include <bit>
#include <cstdint>
#include <vector>

namespace tarnix {

struct NodeSelection {
    std::vector<uint32_t> words;
    uint32_t bitCount = 0;

    bool hasStorage() const { return bitCount != 0; }
    bool test(uint32_t i) const { return i < bitCount && (words[i >> 5] >> (i & 31)) & 1u; }
    void set(uint32_t i) { words[i >> 5] |= 1u << (i & 31); }
    void reset(uint32_t i) { words[i >> 5] &= ~(1u << (i & 31)); }

    // Grows the storage to `count` bits; new bits are clear.
    void ensure(uint32_t count)
    {
        if (count <= bitCount) return;
        words.resize((count + 31) / 32, 0u);
        // Bits of the old last word beyond the old count may hold stale ones.
        for (uint32_t i = bitCount; i < count && (i & 31) != 0; ++i) reset(i);
        bitCount = count;
    }
    // All `count` bits set; unused high bits of the last word clear.
    void fill(uint32_t count)
    {
        words.assign((count + 31) / 32, ~0u);
        if (count & 31) words.back() = (1u << (count & 31)) - 1u;
        bitCount = count;
    }
    // No storage, memory released.
    void release()
    {
        std::vector<uint32_t>().swap(words);
        bitCount = 0;
    }
    // Flips the first `count` bits, growing the storage to them first.
    void flip(uint32_t count)
    {
        ensure(count);
        for (uint32_t& w : words) w = ~w;
        if (bitCount & 31) words.back() &= (1u << (bitCount & 31)) - 1u;
    }
    // Set bits below `limit`.
    uint64_t count(uint32_t limit) const
    {
        const uint32_t n = limit < bitCount ? limit : bitCount;
        const uint32_t full = n / 32;
        uint64_t total = 0;
        for (uint32_t w = 0; w < full; ++w) total += static_cast<uint64_t>(std::popcount(words[w]));
        if (n & 31) total += static_cast<uint64_t>(std::popcount(words[full] & ((1u << (n & 31)) - 1u)));
        return total;
    }
};

} // namespace tarnix
