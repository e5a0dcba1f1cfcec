/*
 * Picks the chunk kernels for a vector path and supplies the portable fill that the vector kernels
 * must match. The fill batch-reads the Morton deltas and the attribute words, then turns both into
 * running totals that Streams carries from one call to the next.
 */
#include "format/Version30Chunk.h"

#include "format/Avx2Kernels.h"
#include "format/Avx512Kernels.h"

namespace tarnix::v30 {

uint32_t fillPortable(Streams& s, Chunk& c, uint32_t n)
{
    const size_t decoded1 = varint::readBatchPortable(s.p1, s.e1, c.morton, n);
    const size_t decoded2 = varint::readBatchPortable(s.p2, s.e2, c.attributes, n);
    // A point needs both its Morton delta and its attribute word, so the chunk holds only as many
    // points as the shorter read gave; for example, 1024 deltas and 1000 words give 1000 points.
    const uint32_t count = static_cast<uint32_t>(decoded1 < decoded2 ? decoded1 : decoded2);
    // The totals start from where the previous chunk ended and are written back after the loop, so
    // consecutive calls continue one sequence.
    uint64_t morton = s.morton, colour = s.colour;
    for (uint32_t k = 0; k < count; ++k) {
        morton += c.morton[k];
        c.morton[k] = morton;
        colour = addBytes(colour, colourDeltas(static_cast<uint32_t>(c.attributes[k])));
        c.attributes[k] = colour;
    }
    s.morton = morton;
    s.colour = colour;
    return count;
}

const Kernels& kernels(platform::VectorPath path)
{
    static constexpr Kernels portable{fillPortable, nullptr, nullptr};
#if TARNIX_AVX2_KERNELS
    static constexpr Kernels withAvx2{avx2::fillVersion30, avx2::decodeVersion30, avx2::recordsVersion30};
#endif
#if TARNIX_AVX512_KERNELS
    static constexpr Kernels withAvx512{avx512::fillVersion30, avx512::decodeVersion30, avx512::recordsVersion30};
#endif
    // A path whose kernels are compiled out has no case here, so it reaches default and gets the
    // portable kernels.
    switch (path) {
#if TARNIX_AVX512_KERNELS
    case platform::VectorPath::Avx512: return withAvx512;
#endif
#if TARNIX_AVX2_KERNELS
    case platform::VectorPath::Avx2: return withAvx2;
#endif
    default: return portable;
    }
}

} // namespace tarnix::v30
