#include "format/Avx2Kernels.h"

#if TARNIX_AVX2_KERNELS
#  include "format/Morton.h"
#  include "format/VectorIntrinsics.h"

#  include <cstring>

namespace tarnix::avx2 {

namespace {

// Running sums over the four 64-bit lanes, starting from `carry` (every lane
// the previous total); then `carry` becomes the last lane. Bytes: each byte
// is summed on its own, modulo 256 (one channel per byte).
template <bool Bytes>
TARNIX_AVX2_TARGET inline __m256i add(__m256i a, __m256i b)
{
    if constexpr (Bytes)
        return _mm256_add_epi8(a, b);
    else
        return _mm256_add_epi64(a, b);
}

template <bool Bytes>
TARNIX_AVX2_TARGET inline __m256i prefixSums(__m256i v, __m256i& carry)
{
    // Within each 128-bit half, then the low half's total (lane 1) into
    // both lanes of the high half.
    v = add<Bytes>(v, _mm256_slli_si256(v, 8));
    v = add<Bytes>(v, _mm256_blend_epi32(_mm256_setzero_si256(), _mm256_permute4x64_epi64(v, 0x50), 0xF0));
    v = add<Bytes>(v, carry);
    carry = _mm256_permute4x64_epi64(v, 0xFF);
    return v;
}

// The first three steps of morton::compact on each lane: every third bit,
// from bit 0, gathered into bytes 0, 3 and 6 (component bits 0-7, 8-15 and
// 16-20). A byte shuffle then does the last two steps.
TARNIX_AVX2_TARGET inline __m256i gatherThirds(__m256i v)
{
    v = _mm256_and_si256(v, _mm256_set1_epi64x(static_cast<long long>(morton::kMaskX)));
    v = _mm256_and_si256(_mm256_xor_si256(v, _mm256_srli_epi64(v, 2)), _mm256_set1_epi64x(0x10C30C30C30C30C3ll));
    v = _mm256_and_si256(_mm256_xor_si256(v, _mm256_srli_epi64(v, 4)), _mm256_set1_epi64x(0x100F00F00F00F00Fll));
    v = _mm256_and_si256(_mm256_xor_si256(v, _mm256_srli_epi64(v, 8)), _mm256_set1_epi64x(0x001F0000FF0000FFll));
    return v;
}

// The Morton codes of four points after gatherThirds, one vector per axis.
struct Thirds {
    __m256i x, y, z;
};

TARNIX_AVX2_TARGET inline Thirds thirds(__m256i code)
{
    return {gatherThirds(code), gatherThirds(_mm256_srli_epi64(code, 1)), gatherThirds(_mm256_srli_epi64(code, 2))};
}

// The three components as dwords: x in the low half of `xy`, y in the high
// half, z in `z`.
struct Components {
    __m256i xy;
    __m128i z;
};

TARNIX_AVX2_TARGET inline Components components(const Thirds& t)
{
    // Bytes 0, 3, 6 of each qword to a dword: to dwords 0 and 1 of each
    // 128-bit half, or to dwords 2 and 3.
    const __m256i low = _mm256_setr_epi8(0, 3, 6, -1, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                         0, 3, 6, -1, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i high = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, -1, 8, 11, 14, -1,  //
                                          -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, -1, 8, 11, 14, -1);
    const __m256i x = _mm256_shuffle_epi8(t.x, low);
    const __m256i y = _mm256_shuffle_epi8(t.y, high);
    const __m256i z = _mm256_shuffle_epi8(t.z, low);
    // x0 x1 y0 y1 | x2 x3 y2 y3 to x0-x3 | y0-y3.
    return {_mm256_permute4x64_epi64(_mm256_or_si256(x, y), 0xD8),
            _mm256_castsi256_si128(_mm256_permute4x64_epi64(z, 0x08))};
}

// v30::colourDeltas of eight attribute words, in 32-bit lanes: the four
// kept-times-8 channels, and the classification byte.
struct Deltas {
    __m256i colour, classification;
};

TARNIX_AVX2_TARGET inline Deltas colourDeltas(__m256i w)
{
    // Red (bits 12-17), green (6-11), blue (0-5) and intensity (18-23) to
    // bits 2-7 of bytes 0 to 3: the sign at bit 2, the magnitude above.
    const __m256i fields = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(w, 10), _mm256_set1_epi32(0xFC)),
                        _mm256_and_si256(_mm256_slli_epi32(w, 4), _mm256_set1_epi32(0xFC00))),
        _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi32(w, 18), _mm256_set1_epi32(0xFC0000)),
                        _mm256_and_si256(_mm256_slli_epi32(w, 8), _mm256_set1_epi32(static_cast<int>(0xFC000000u)))));
    const __m256i signs = _mm256_set1_epi32(0x04040404);
    const __m256i negative = _mm256_cmpeq_epi8(_mm256_and_si256(fields, signs), signs);
    const __m256i f8 = _mm256_set1_epi32(static_cast<int>(0xF8F8F8F8u));
    const __m256i colour = _mm256_xor_si256(_mm256_and_si256(fields, f8), _mm256_and_si256(negative, f8));
    // Classification: bits 25-28, all eight bits inverted when bit 24 is set.
    const __m256i sign = _mm256_srai_epi32(_mm256_slli_epi32(w, 7), 31);
    const __m256i magnitude = _mm256_and_si256(_mm256_srli_epi32(w, 25), _mm256_set1_epi32(15));
    const __m256i classification = _mm256_and_si256(_mm256_xor_si256(magnitude, sign), _mm256_set1_epi32(0xFF));
    return {colour, classification};
}

// The running totals over a chunk whose streams have been read, eight
// points at a time; Narrow: the Morton deltas are in Chunk::deltas.
template <bool Narrow>
TARNIX_AVX2_TARGET inline void runningTotals(v30::Streams& s, v30::Chunk& c, uint32_t count)
{
    __m256i mortonCarry = _mm256_set1_epi64x(static_cast<long long>(s.morton));
    __m256i colourCarry = _mm256_set1_epi64x(static_cast<long long>(s.colour));
    for (uint32_t g = 0; g < count; g += 8) {
        // Word pairs 0-1, 4-5 | 2-3, 6-7, so that interleaving within the
        // 128-bit halves gives points 0-3 then 4-7.
        const __m256i words = _mm256_permute4x64_epi64(
            _mm256_load_si256(reinterpret_cast<const __m256i*>(c.words + g)), 0xD8);
        const Deltas d = colourDeltas(words);
        auto* morton = reinterpret_cast<__m256i*>(c.morton + g);
        auto* attributes = reinterpret_cast<__m256i*>(c.attributes + g);
        __m256i m0, m1;
        if constexpr (Narrow) {
            m0 = _mm256_cvtepu32_epi64(_mm_load_si128(reinterpret_cast<const __m128i*>(c.deltas + g)));
            m1 = _mm256_cvtepu32_epi64(_mm_load_si128(reinterpret_cast<const __m128i*>(c.deltas + g + 4)));
        } else {
            m0 = _mm256_load_si256(morton);
            m1 = _mm256_load_si256(morton + 1);
        }
        _mm256_store_si256(morton, prefixSums<false>(m0, mortonCarry));
        _mm256_store_si256(morton + 1, prefixSums<false>(m1, mortonCarry));
        _mm256_store_si256(attributes,
                           prefixSums<true>(_mm256_unpacklo_epi32(d.colour, d.classification), colourCarry));
        _mm256_store_si256(attributes + 1,
                           prefixSums<true>(_mm256_unpackhi_epi32(d.colour, d.classification), colourCarry));
    }
    // The running totals continue from the last point decoded.
    s.morton = c.morton[count - 1];
    s.colour = c.attributes[count - 1];
}

// v30::fill: both streams read in bulk, then the running totals over the
// chunk, eight points at a time. Morton deltas are read as 32-bit values
// (half the stores) unless one of the chunk's needs more. Lanes past the
// last point hold stale values (in the chunk's slack); sums only carry
// forward, so they never reach a point.
TARNIX_AVX2_TARGET inline uint32_t fillChunk(v30::Streams& s, v30::Chunk& c, uint32_t n)
{
    const uint8_t* from = s.p1;
    bool wide = false;
    size_t decoded1 = readNarrowVarints(s.p1, s.e1, c.deltas, n, wide);
    if (wide) {
        s.p1 = from;
        decoded1 = readVarints(s.p1, s.e1, c.morton, n);
    }
    const size_t decoded2 = readVarints32(s.p2, s.e2, c.words, n);
    const uint32_t count = static_cast<uint32_t>(decoded1 < decoded2 ? decoded1 : decoded2);
    if (count == 0) return 0;
    if (wide)
        runningTotals<false>(s, c, count);
    else
        runningTotals<true>(s, c, count);
    return count;
}

// Fills the chunk, then hands each group of four points to `emit` as their
// components' bytes (Thirds) and attribute bytes (a qword per point). A
// pass of its own keeps each loop's constants in registers.
template <class Emit>
TARNIX_AVX2_TARGET inline uint32_t decodeGroups(v30::Streams& s, v30::Chunk& c, uint32_t n, Emit& emit)
{
    const uint32_t count = fillChunk(s, c, n);
    for (uint32_t g = 0; g < count; g += 4) {
        const __m256i code = _mm256_load_si256(reinterpret_cast<const __m256i*>(c.morton + g));
        const __m256i colour = _mm256_load_si256(reinterpret_cast<const __m256i*>(c.attributes + g));
        emit(g, count - g < 4 ? count - g : 4, thirds(code), colour);
    }
    return count;
}

// Three vectors of four dwords (or four doubles) a, b, c interleaved as
// a0 b0 c0 a1 | b1 c1 a2 b2 | c2 a3 b3 c3.
TARNIX_AVX2_TARGET inline void interleave(__m128i a, __m128i b, __m128i c, __m128i out[3])
{
    const __m128i pa = _mm_shuffle_epi32(a, _MM_SHUFFLE(1, 2, 3, 0));  // a0 a3 a2 a1
    const __m128i pb = _mm_shuffle_epi32(b, _MM_SHUFFLE(2, 3, 0, 1));  // b1 b0 b3 b2
    const __m128i pc = _mm_shuffle_epi32(c, _MM_SHUFFLE(3, 0, 1, 2));  // c2 c1 c0 c3
    out[0] = _mm_blend_epi32(_mm_blend_epi32(pa, pb, 0x2), pc, 0x4);
    out[1] = _mm_blend_epi32(_mm_blend_epi32(pb, pc, 0x2), pa, 0x4);
    out[2] = _mm_blend_epi32(_mm_blend_epi32(pc, pa, 0x2), pb, 0x4);
}

TARNIX_AVX2_TARGET inline void interleave(__m256d a, __m256d b, __m256d c, __m256d out[3])
{
    const __m256d ab = _mm256_unpacklo_pd(a, b);      // a0 b0 | a2 b2
    const __m256d ca = _mm256_shuffle_pd(c, a, 0xA);  // c0 a1 | c2 a3
    const __m256d bc = _mm256_unpackhi_pd(b, c);      // b1 c1 | b3 c3
    out[0] = _mm256_permute2f128_pd(ab, ca, 0x20);
    out[1] = _mm256_permute2f128_pd(bc, ab, 0x30);
    out[2] = _mm256_permute2f128_pd(ca, bc, 0x31);
}

// Positions as doubles (component times scale plus origin) and five
// attribute bytes per point.
struct ToFinal {
    double* positions;
    uint8_t* attributes;
    __m256d factor, originX, originY, originZ;
    __m256i pack, toQword;

    TARNIX_AVX2_TARGET ToFinal(double* p, uint8_t* a, double scale, const double origin[3])
        : positions(p), attributes(a)
    {
        factor = _mm256_set1_pd(scale);
        originX = _mm256_set1_pd(origin[0]);
        originY = _mm256_set1_pd(origin[1]);
        originZ = _mm256_set1_pd(origin[2]);
        // Five bytes of each qword, packed: bytes 0-9 of the low half, 2-11
        // of the high half, so that dword moves make them contiguous.
        pack = _mm256_setr_epi8(0, 1, 2, 3, 4, 8, 9, 10, 11, 12, -1, -1, -1, -1, -1, -1,  //
                                -1, -1, 0, 1, 2, 3, 4, 8, 9, 10, 11, 12, -1, -1, -1, -1);
        // A component's bytes 0, 3, 6 to bytes 0-2 of its qword.
        toQword = _mm256_setr_epi8(0, 3, 6, -1, -1, -1, -1, -1, 8, 11, 14, -1, -1, -1, -1, -1,  //
                                   0, 3, 6, -1, -1, -1, -1, -1, 8, 11, 14, -1, -1, -1, -1, -1);
    }
    // The component as a double, exactly: 2^52 + component as bits, less
    // 2^52. Then multiply and add, as the portable path does.
    TARNIX_AVX2_TARGET __m256d coordinate(__m256i thirds, __m256d origin) const
    {
        const __m256i twoTo52 = _mm256_set1_epi64x(0x4330000000000000ll);
        const __m256d value = _mm256_sub_pd(
            _mm256_castsi256_pd(_mm256_or_si256(_mm256_shuffle_epi8(thirds, toQword), twoTo52)),
            _mm256_castsi256_pd(twoTo52));
        return _mm256_add_pd(_mm256_mul_pd(value, factor), origin);
    }
    TARNIX_AVX2_TARGET void operator()(uint32_t g, uint32_t points, const Thirds& t, __m256i colour)
    {
        __m256d out[3];
        interleave(coordinate(t.x, originX), coordinate(t.y, originY), coordinate(t.z, originZ), out);
        // Bytes 0-9 | 18-27 to 0-19: dwords 0, 1, 2 | 4, 5, 6 become 0, 1,
        // 2 OR 4, 5, 6; the two meeting in dword 2 have zeros where the
        // other has bytes, and dword 3 is all zeros.
        const __m256i packed = _mm256_shuffle_epi8(colour, pack);
        const __m256i low = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 1, 2, 5, 6, 7, 7, 7));
        const __m256i high = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(3, 3, 4, 3, 3, 3, 3, 3));
        const __m256i bytes = _mm256_or_si256(low, high);
        double* p = positions + 3 * size_t{g};
        uint8_t* a = attributes + 5 * size_t{g};
        if (points == 4) [[likely]] {
            _mm256_storeu_pd(p, out[0]);
            _mm256_storeu_pd(p + 4, out[1]);
            _mm256_storeu_pd(p + 8, out[2]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(a), _mm256_castsi256_si128(bytes));
            const int last = _mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1));
            std::memcpy(a + 16, &last, 4);
            return;
        }
        alignas(32) double d[12];
        alignas(32) uint8_t b[32];
        _mm256_store_pd(d, out[0]);
        _mm256_store_pd(d + 4, out[1]);
        _mm256_store_pd(d + 8, out[2]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(b), bytes);
        std::memcpy(p, d, 3 * sizeof(double) * points);
        std::memcpy(a, b, 5 * size_t{points});
    }
};

// 12-byte point records: positions in 16-bit steps (component times
// `factor`, rounded and clamped as clampStep does), attribute bytes, not
// selected. Eight points at a time, so that every vector is full.
struct ToRecords {
    uint8_t* records;
    __m256 factor;
    __m256i split, order0, order1, order2;

    TARNIX_AVX2_TARGET ToRecords(uint32_t* r, float f) : records(reinterpret_cast<uint8_t*>(r))
    {
        factor = _mm256_set1_ps(f);
        // Per point: red and green to the top of a dword, blue, intensity
        // and class to another (then the zero selection byte): per 128-bit
        // half, dwords rg0 rg1 bic0 bic1.
        split = _mm256_setr_epi8(-1, -1, 0, 1, -1, -1, 8, 9, 2, 3, 4, -1, 10, 11, 12, -1,  //
                                 -1, -1, 0, 1, -1, -1, 8, 9, 2, 3, 4, -1, 10, 11, 12, -1);
        // The three record dwords a (x and y), b (z, red and green) and c
        // (blue, intensity, class) of eight points interleaved as
        // a0 b0 c0 a1 b1 c1 a2 b2 | c2 a3 b3 c3 a4 b4 c4 a5 | b5 c5 a6 b6 c6 a7 b7 c7:
        // each source is permuted once so that the lanes each output takes
        // from it hold the right points (a and b in point order, c in the
        // order 0 1 4 5 2 3 6 7), then blended.
        order0 = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
        order1 = _mm256_setr_epi32(5, 0, 3, 6, 1, 4, 7, 2);
        order2 = _mm256_setr_epi32(4, 3, 0, 5, 6, 1, 2, 7);  // points 2 5 0 3 6 1 4 7
    }
    TARNIX_AVX2_TARGET __m256i steps(__m256i components) const
    {
        const __m256 q =
            _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(components), factor), _mm256_set1_ps(0.5f));
        // MAXPS gives its second operand for NaN, as clampStep's comparisons do.
        const __m256 clamped = _mm256_min_ps(_mm256_max_ps(q, _mm256_setzero_ps()), _mm256_set1_ps(65535.0f));
        return _mm256_cvttps_epi32(clamped);
    }
    TARNIX_AVX2_TARGET void operator()(uint32_t g, uint32_t points, const Thirds& t0, __m256i colour0, const Thirds& t1,
                                       __m256i colour1)
    {
        const Components c0 = components(t0), c1 = components(t1);
        const __m256i s0 = steps(c0.xy), s1 = steps(c1.xy);  // x0-3 | y0-3, x4-7 | y4-7
        const __m256i x = _mm256_permute2x128_si256(s0, s1, 0x20);
        const __m256i y = _mm256_permute2x128_si256(s0, s1, 0x31);
        const __m256i z = steps(_mm256_inserti128_si256(_mm256_castsi128_si256(c0.z), c1.z, 1));
        const __m256i p0 = _mm256_shuffle_epi8(colour0, split), p1 = _mm256_shuffle_epi8(colour1, split);
        // rg and bic of points 0 1 4 5 | 2 3 6 7.
        const __m256i rg = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(p0, p1), 0xD8);
        const __m256i bic = _mm256_unpackhi_epi64(p0, p1);
        const __m256i a = _mm256_permutevar8x32_epi32(_mm256_or_si256(x, _mm256_slli_epi32(y, 16)), order0);
        const __m256i b = _mm256_permutevar8x32_epi32(_mm256_or_si256(z, rg), order1);
        const __m256i c = _mm256_permutevar8x32_epi32(bic, order2);
        // Lanes of out0 from a: 0 3 6, from b: 1 4 7, from c: 2 5; and so on.
        const __m256i out0 = _mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x92), c, 0x24);
        const __m256i out1 = _mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x24), c, 0x49);
        const __m256i out2 = _mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x49), c, 0x92);
        uint8_t* r = records + 12 * size_t{g};
        if (points == 8) [[likely]] {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(r), out0);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(r + 32), out1);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(r + 64), out2);
            return;
        }
        alignas(32) uint8_t bytes[96];
        _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), out0);
        _mm256_store_si256(reinterpret_cast<__m256i*>(bytes + 32), out1);
        _mm256_store_si256(reinterpret_cast<__m256i*>(bytes + 64), out2);
        std::memcpy(r, bytes, 12 * size_t{points});
    }
};

// As decodeGroups, eight points at a time.
template <class Emit>
TARNIX_AVX2_TARGET inline uint32_t decodeEights(v30::Streams& s, v30::Chunk& c, uint32_t n, Emit& emit)
{
    const uint32_t count = fillChunk(s, c, n);
    for (uint32_t g = 0; g < count; g += 8) {
        const auto* code = reinterpret_cast<const __m256i*>(c.morton + g);
        const auto* colour = reinterpret_cast<const __m256i*>(c.attributes + g);
        emit(g, count - g < 8 ? count - g : 8, thirds(_mm256_load_si256(code)), _mm256_load_si256(colour),
             thirds(_mm256_load_si256(code + 1)), _mm256_load_si256(colour + 1));
    }
    return count;
}

} // namespace

TARNIX_AVX2_TARGET uint32_t fillVersion30(v30::Streams& s, v30::Chunk& c, uint32_t n) { return fillChunk(s, c, n); }

TARNIX_AVX2_TARGET uint32_t decodeVersion30(v30::Streams& s, v30::Chunk& c, uint32_t n, double scale,
                                            const double origin[3], double* positions, uint8_t* attributes)
{
    ToFinal emit(positions, attributes, scale, origin);
    return decodeGroups(s, c, n, emit);
}

TARNIX_AVX2_TARGET uint32_t recordsVersion30(v30::Streams& s, v30::Chunk& c, uint32_t n, float factor,
                                             uint32_t* records)
{
    ToRecords emit(records, factor);
    return decodeEights(s, c, n, emit);
}

} // namespace tarnix::avx2
#endif
