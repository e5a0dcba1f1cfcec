#include "format/Version30Chunk.h"

#include "format/Avx512Kernels.h"
#include "platform/Cpu.h"

namespace tarnix::v30 {

uint32_t fillPortable(Streams& s, Chunk& c, uint32_t n)
{
    const size_t decoded1 = varint::readBatchPortable(s.p1, s.e1, c.morton, n);
    const size_t decoded2 = varint::readBatchPortable(s.p2, s.e2, c.attributes, n);
    const uint32_t count = static_cast<uint32_t>(decoded1 < decoded2 ? decoded1 : decoded2);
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

uint32_t fill(Streams& s, Chunk& c, uint32_t n)
{
#if TARNIX_AVX512_KERNELS
    if (platform::byteKernels()) return avx512::fillVersion30(s, c, n);
#endif
    return fillPortable(s, c, n);
}

uint32_t decodeFinal(Streams& s, Chunk& c, uint32_t n, double scale, const double origin[3], double* positions,
                     uint8_t* attributes)
{
#if TARNIX_AVX512_KERNELS
    return avx512::decodeVersion30(s, c, n, scale, origin, positions, attributes);
#else
    (void)s, (void)c, (void)n, (void)scale, (void)origin, (void)positions, (void)attributes;
    return 0;
#endif
}

uint32_t decodeRecords(Streams& s, Chunk& c, uint32_t n, float factor, uint32_t* records)
{
#if TARNIX_AVX512_KERNELS
    return avx512::recordsVersion30(s, c, n, factor, records);
#else
    (void)s, (void)c, (void)n, (void)factor, (void)records;
    return 0;
#endif
}

} // namespace tarnix::v30
