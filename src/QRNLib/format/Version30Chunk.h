#pragma once
// Version-30 points a chunk at a time. Both varint streams are read in bulk
// and their running totals applied over the chunk, so the work left per
// point is straight-line code.
#include "format/VarintBatch.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace tarnix::v30 {

// Chunk::attributes entries are read as byte arrays.
static_assert(std::endian::native == std::endian::little, "attribute bytes are stored little-endian");

constexpr uint32_t kChunkPoints = 1024;

// Where decoding stands in the two streams.
struct Streams {
    const uint8_t* p1;  // Morton deltas
    const uint8_t* e1;
    const uint8_t* p2;  // attribute words
    const uint8_t* e2;
    uint64_t morton;    // running Morton code
    // Running output bytes, byte c for channel c: red, green, blue and
    // intensity hold their total times 8, classification its total (all
    // modulo 256, which is all the output keeps).
    uint64_t colour;
};

struct Chunk {
    alignas(64) uint64_t morton[kChunkPoints + varint::kBatchSlack];
    // Bytes 0 to 4 of entry k: point k's red, green, blue, intensity and
    // classification bytes.
    alignas(64) uint64_t attributes[kChunkPoints + varint::kBatchSlack];
    alignas(64) uint32_t words[kChunkPoints + varint::kBatchSlack];  // attribute words, while filling
    alignas(64) uint32_t deltas[kChunkPoints + varint::kBatchSlack];  // Morton deltas that fit 32 bits, while filling
};

// The change one attribute word makes to Streams::colour, byte by byte.
// Each field is a sign bit then a magnitude: the magnitude, or
// -(magnitude + 1). For the channels kept times 8 that is the magnitude
// times 8 with its five bits inverted when negative (0xF8 - 8m).
inline uint64_t colourDeltas(uint32_t word)
{
    const uint64_t f = word;
    // Red (bits 12-17), green (6-11), blue (0-5) and intensity (18-23) to
    // bits 2-7 of output bytes 0 to 3: the sign at bit 2, the magnitude above.
    const uint64_t fields = ((f >> 10) & 0xFC) | ((f << 4) & 0xFC00) | ((f << 18) & 0xFC0000) | ((f << 8) & 0xFC000000);
    const uint64_t negative = (fields >> 2) & 0x01010101;
    const uint64_t colour = (fields & 0xF8F8F8F8) ^ (negative * 0xF8);
    const uint32_t classification = ((word >> 25) & 15) ^ (0u - ((word >> 24) & 1));
    return colour | uint64_t{classification & 0xFF} << 32;
}

// Byte-wise sum modulo 256 of each byte, with no carry between bytes.
inline uint64_t addBytes(uint64_t a, uint64_t b)
{
    constexpr uint64_t low = 0x7F7F7F7F7F7F7F7Full;
    return ((a & low) + (b & low)) ^ ((a ^ b) & ~low);
}

// Decodes the next n (at most kChunkPoints) points into c without the
// vector kernels. Returns how many were decoded: fewer than n when a stream
// ends early or is damaged.
uint32_t fillPortable(Streams& s, Chunk& c, uint32_t n);

// The chunk kernels of one vector path. A decoder picks them once per node,
// so its chunk loops call plain function pointers.
struct Kernels {
    // As fillPortable.
    uint32_t (*fill)(Streams& s, Chunk& c, uint32_t n);
    // As fill, writing the points straight in their final layout:
    // positions[3k .. 3k + 2] = each Morton component times `scale` plus
    // origin, attributes[5k .. 5k + 4] = the attribute bytes; `c` is
    // scratch space. Null on the portable path.
    uint32_t (*decodeFinal)(Streams& s, Chunk& c, uint32_t n, double scale, const double origin[3],
                            double* positions, uint8_t* attributes);
    // As fill, writing 12-byte point records (see PackedRecords.h), not
    // selected, with positions in steps: each Morton component times
    // `factor`, rounded and clamped by clampStep. Null on the portable path.
    uint32_t (*decodeRecords)(Streams& s, Chunk& c, uint32_t n, float factor, uint32_t* records);
};

const Kernels& kernels(platform::VectorPath path);

} // namespace tarnix::v30
