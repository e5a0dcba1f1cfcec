#include "format/Avx512Kernels.h"

#if TARNIX_AVX512_KERNELS
#  include "format/VectorIntrinsics.h"

namespace tarnix::avx512 {

namespace {

struct Version30Tables {
    // Attribute words to output-byte deltas (see v30::colourDeltas): per
    // output byte, where its 8 bits start in the word for the magnitude
    // (landing in bits 3-7, or 0-3 for classification) and for the sign
    // (landing in bit 7); the magnitude mask; what a set sign subtracts from.
    alignas(64) uint8_t magnitudeAt[64];
    alignas(64) uint8_t signAt[64];
    alignas(64) uint8_t magnitudeMask[64];
    alignas(64) uint8_t negated[64];
    // Morton codes to components. The bytes of eight codes are grouped by
    // their phase (byte b of a code starts at bit 8b, so its bits belong to
    // the axes in the order given by 8b mod 3): phase-0 bytes 0, 3, 6 fill
    // qwords 0-2, phase-2 bytes 1, 4, 7 qwords 3-5, phase-1 bytes 2, 5
    // qwords 6-7, each qword holding one byte of each code. An affine
    // transform per axis then moves each byte's bits of that axis to their
    // place in the component's byte (the matrix depends on the phase only),
    // three qwords are ORed into one, and a last permute puts component byte
    // j of code c at byte j of qword c.
    alignas(64) uint8_t group[64];
    alignas(64) uint64_t axis[3][8];
    alignas(64) uint8_t gather[64];
    uint64_t gatherMask;
    // The same as dwords: component byte j of code c at byte 4c + j, x in
    // dwords 0-7 and y in dwords 8-15 (from a second source), or z alone.
    alignas(64) uint8_t gatherXY[64];
    uint64_t gatherXYMask;
    // Five attribute bytes of each of eight points, packed; and the same
    // from byte 16 on.
    alignas(64) uint8_t pack[64];
    alignas(64) uint8_t packAt16[64];
    // Eight 12-byte point records from [x steps | y steps] (dwords) and
    // [z steps (words) | packed attribute bytes from byte 16].
    alignas(64) uint8_t record[2][64];
    // Eight x, y and z doubles interleaved as x y z triples: two-source
    // permutes, first x with y, then with z.
    alignas(64) uint64_t xy[3][8];
    alignas(64) uint64_t withZ[3][8];
};

constexpr Version30Tables makeTables()
{
    Version30Tables t{};
    // Output bytes: red, green, blue, intensity, classification; field
    // sign bits at 12, 6, 0, 18, 24.
    const int sign[5] = {12, 6, 0, 18, 24};
    for (int q = 0; q < 8; ++q) {
        for (int b = 0; b < 8; ++b) {
            const int i = 8 * q + b;
            if (b < 4) {
                t.magnitudeAt[i] = static_cast<uint8_t>((sign[b] - 2) & 63);
                t.signAt[i] = static_cast<uint8_t>((sign[b] - 7) & 63);
                t.magnitudeMask[i] = 0xF8;
                t.negated[i] = 0xF8;
            } else if (b == 4) {
                t.magnitudeAt[i] = 25;
                t.signAt[i] = 24 - 7;
                t.magnitudeMask[i] = 0x0F;
                t.negated[i] = 0xFF;
            } else {
                t.magnitudeAt[i] = 40;  // the zero upper half of the word
                t.signAt[i] = 40;
            }
        }
    }
    const int base[3] = {0, 24, 48}, bytes[3] = {3, 3, 2};
    for (int r = 0; r < 3; ++r)
        for (int j = 0; j < bytes[r]; ++j)
            for (int c = 0; c < 8; ++c) t.group[base[r] + 8 * j + c] = static_cast<uint8_t>(8 * c + 3 * j + r);
    for (int a = 0; a < 3; ++a) {
        for (int q = 0; q < 8; ++q) {
            const int r = q < 3 ? 0 : q < 6 ? 1 : 2;
            uint64_t matrix = 0;
            for (int i = 0; i < 8; ++i) {
                // Bit i of a phase-r byte is code bit 24j + 8r + i: axis a's
                // bit 8j + t when 8r + i - a = 3t.
                const int offset = 8 * r + i - a;
                if (offset >= 0 && offset % 3 == 0 && offset / 3 <= 7)
                    matrix |= uint64_t{1} << (8 * (7 - offset / 3) + i);
            }
            t.axis[a][q] = matrix;
        }
    }
    for (int c = 0; c < 8; ++c) {
        for (int j = 0; j < 3; ++j) {
            t.gather[8 * c + j] = static_cast<uint8_t>(8 * j + c);
            t.gatherMask |= uint64_t{1} << (8 * c + j);
        }
    }
    for (int c = 0; c < 8; ++c) {
        for (int j = 0; j < 3; ++j) {
            t.gatherXY[4 * c + j] = static_cast<uint8_t>(8 * j + c);
            t.gatherXY[32 + 4 * c + j] = static_cast<uint8_t>(64 + 8 * j + c);
            t.gatherXYMask |= (uint64_t{1} << (4 * c + j)) | (uint64_t{1} << (32 + 4 * c + j));
        }
    }
    for (int p = 0; p < 8; ++p)
        for (int b = 0; b < 5; ++b) {
            t.pack[5 * p + b] = static_cast<uint8_t>(8 * p + b);
            t.packAt16[16 + 5 * p + b] = static_cast<uint8_t>(8 * p + b);
        }
    for (int o = 0; o < 96; ++o) {
        const int p = o / 12, f = o % 12;
        const int from = f < 2    ? 4 * p + f             // x
                         : f < 4  ? 32 + 4 * p + (f - 2)  // y
                         : f < 6  ? 64 + 2 * p + (f - 4)  // z
                         : f < 11 ? 80 + 5 * p + (f - 6)  // red, green, blue, intensity, class
                                  : 4 * p + 3;            // a zero byte: not selected
        t.record[o / 64][o % 64] = static_cast<uint8_t>(from);
    }
    const uint64_t xy[3][8] = {{0, 8, 0, 1, 9, 0, 2, 10}, {0, 3, 11, 0, 4, 12, 0, 5}, {13, 0, 6, 14, 0, 7, 15, 0}};
    const uint64_t withZ[3][8] = {{0, 1, 8, 3, 4, 9, 6, 7}, {10, 1, 2, 11, 4, 5, 12, 7}, {0, 13, 2, 3, 14, 5, 6, 15}};
    for (int o = 0; o < 3; ++o)
        for (int l = 0; l < 8; ++l) {
            t.xy[o][l] = xy[o][l];
            t.withZ[o][l] = withZ[o][l];
        }
    return t;
}

constexpr Version30Tables kTables = makeTables();

// Running sums over the eight 64-bit lanes, starting from `carry` (every lane
// the previous total); then `carry` becomes the last lane. Bytes: each byte
// is summed on its own, modulo 256 (one channel per byte).
template <bool Bytes>
TARNIX_AVX512_TARGET inline __m512i add(__m512i a, __m512i b)
{
    if constexpr (Bytes)
        return _mm512_add_epi8(a, b);
    else
        return _mm512_add_epi64(a, b);
}

template <bool Bytes>
TARNIX_AVX512_TARGET inline __m512i prefixSums(__m512i v, __m512i& carry)
{
    const __m512i zero = _mm512_setzero_si512();
    v = add<Bytes>(v, _mm512_alignr_epi64(v, zero, 7));
    v = add<Bytes>(v, _mm512_alignr_epi64(v, zero, 6));
    v = add<Bytes>(v, _mm512_alignr_epi64(v, zero, 4));
    v = add<Bytes>(v, carry);
    carry = _mm512_permutexvar_epi64(_mm512_set1_epi64(7), v);
    return v;
}

// One axis of eight grouped Morton codes (see Version30Tables): component
// byte j of code c at byte c of qword j.
TARNIX_AVX512_TARGET inline __m512i joinedAxis(__m512i grouped, __m512i axis)
{
    const __m512i zero = _mm512_setzero_si512();
    const __m512i bits = _mm512_gf2p8affine_epi64_epi8(grouped, axis, 0);
    return _mm512_ternarylogic_epi64(bits, _mm512_alignr_epi64(zero, bits, 3), _mm512_alignr_epi64(zero, bits, 6),
                                     0xFE);  // a | b | c
}

// A joined axis as 64-bit lanes, one per code.
TARNIX_AVX512_TARGET inline __m512i component(__m512i joined, __m512i gather)
{
    return _mm512_maskz_permutexvar_epi8(kTables.gatherMask, gather, joined);
}

// Decodes the streams a chunk at a time and hands each group of eight
// points to `emit` as Morton codes, joined axes (see joinedAxis) and
// attribute bytes (a qword per point). Lanes past the last point hold stale
// values; sums only carry forward, so they never reach a point.
template <class Emit>
TARNIX_AVX512_TARGET inline uint32_t decodeGroups(v30::Streams& s, v30::Chunk& c, uint32_t n, Emit& emit)
{
    const size_t decoded1 = readVarints(s.p1, s.e1, c.morton, n);
    const size_t decoded2 = readVarints32(s.p2, s.e2, c.words, n);
    const uint32_t count = static_cast<uint32_t>(decoded1 < decoded2 ? decoded1 : decoded2);
    if (count == 0) return 0;

    const __m512i magnitudeAt = _mm512_load_si512(kTables.magnitudeAt);
    const __m512i signAt = _mm512_load_si512(kTables.signAt);
    const __m512i magnitudeMask = _mm512_load_si512(kTables.magnitudeMask);
    const __m512i negated = _mm512_load_si512(kTables.negated);
    const __m512i group = _mm512_load_si512(kTables.group);
    const __m512i axisX = _mm512_load_si512(kTables.axis[0]);
    const __m512i axisY = _mm512_load_si512(kTables.axis[1]);
    const __m512i axisZ = _mm512_load_si512(kTables.axis[2]);
    const __m512i codeBits = _mm512_set1_epi64(0x7FFFFFFFFFFFFFFFll);
    const __m512i zero = _mm512_setzero_si512();
    __m512i mortonCarry = _mm512_set1_epi64(static_cast<long long>(s.morton));
    __m512i colourCarry = _mm512_set1_epi64(static_cast<long long>(s.colour));
    __m512i code = zero, colour = zero;

    for (uint32_t g = 0; g < count; g += 8) {
        code = prefixSums<false>(_mm512_load_si512(c.morton + g), mortonCarry);
        const __m512i f = _mm512_cvtepu32_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(c.words + g)));
        __m512i delta = _mm512_and_si512(_mm512_multishift_epi64_epi8(magnitudeAt, f), magnitudeMask);
        const __mmask64 negative = _mm512_movepi8_mask(_mm512_multishift_epi64_epi8(signAt, f));
        // -(magnitude + 1) is the magnitude's bits inverted: 0xF8 - (m << 3), 0xFF - m.
        delta = _mm512_mask_sub_epi8(delta, negative, negated, delta);
        colour = prefixSums<true>(delta, colourCarry);

        const __m512i grouped = _mm512_permutexvar_epi8(group, _mm512_and_si512(code, codeBits));
        emit(g, count - g < 8 ? count - g : 8, code, joinedAxis(grouped, axisX), joinedAxis(grouped, axisY),
             joinedAxis(grouped, axisZ), colour);
    }
    // The running totals continue from the last point decoded.
    const __m512i last = _mm512_set1_epi64((count - 1) % 8);
    s.morton = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm512_castsi512_si128(_mm512_permutexvar_epi64(last, code))));
    s.colour = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm512_castsi512_si128(_mm512_permutexvar_epi64(last, colour))));
    return count;
}

// Morton codes and attribute bytes back into the chunk.
struct ToChunk {
    v30::Chunk& c;
    TARNIX_AVX512_TARGET void operator()(uint32_t g, uint32_t, __m512i code, __m512i, __m512i, __m512i,
                                         __m512i colour)
    {
        _mm512_store_si512(c.morton + g, code);
        _mm512_store_si512(c.attributes + g, colour);
    }
};

// Positions as doubles (component times scale plus origin) and five
// attribute bytes per point.
struct ToFinal {
    double* positions;
    uint8_t* attributes;
    __m512d factor, originX, originY, originZ;
    __m512i pack, gather, xy0, xy1, xy2, z0, z1, z2;

    TARNIX_AVX512_TARGET ToFinal(double* p, uint8_t* a, double scale, const double origin[3])
        : positions(p), attributes(a)
    {
        gather = _mm512_load_si512(kTables.gather);
        factor = _mm512_set1_pd(scale);
        originX = _mm512_set1_pd(origin[0]);
        originY = _mm512_set1_pd(origin[1]);
        originZ = _mm512_set1_pd(origin[2]);
        pack = _mm512_load_si512(kTables.pack);
        xy0 = _mm512_load_si512(kTables.xy[0]);
        xy1 = _mm512_load_si512(kTables.xy[1]);
        xy2 = _mm512_load_si512(kTables.xy[2]);
        z0 = _mm512_load_si512(kTables.withZ[0]);
        z1 = _mm512_load_si512(kTables.withZ[1]);
        z2 = _mm512_load_si512(kTables.withZ[2]);
    }
    // Multiply then add, as the portable path does.
    TARNIX_AVX512_TARGET __m512d coordinate(__m512i component, __m512d origin) const
    {
        return _mm512_add_pd(_mm512_mul_pd(_mm512_cvtepu64_pd(component), factor), origin);
    }
    TARNIX_AVX512_TARGET void operator()(uint32_t g, uint32_t points, __m512i, __m512i cx, __m512i cy, __m512i cz,
                                         __m512i colour)
    {
        const __m512d x = coordinate(component(cx, gather), originX), y = coordinate(component(cy, gather), originY),
                      z = coordinate(component(cz, gather), originZ);
        double* out = positions + 3 * size_t{g};
        const __m512d o0 = _mm512_permutex2var_pd(_mm512_permutex2var_pd(x, xy0, y), z0, z);
        const __m512d o1 = _mm512_permutex2var_pd(_mm512_permutex2var_pd(x, xy1, y), z1, z);
        const __m512d o2 = _mm512_permutex2var_pd(_mm512_permutex2var_pd(x, xy2, y), z2, z);
        const __m512i bytes = _mm512_permutexvar_epi8(pack, colour);
        if (points == 8) [[likely]] {
            _mm512_storeu_pd(out, o0);
            _mm512_storeu_pd(out + 8, o1);
            _mm512_storeu_pd(out + 16, o2);
            _mm512_mask_storeu_epi8(attributes + 5 * size_t{g}, (uint64_t{1} << 40) - 1, bytes);
            return;
        }
        const unsigned doubles = 3 * points;  // 3 to 21
        _mm512_mask_storeu_pd(out, static_cast<__mmask8>(doubles >= 8 ? 0xFF : (1u << doubles) - 1), o0);
        if (doubles > 8)
            _mm512_mask_storeu_pd(out + 8, static_cast<__mmask8>(doubles >= 16 ? 0xFF : (1u << (doubles - 8)) - 1), o1);
        if (doubles > 16) _mm512_mask_storeu_pd(out + 16, static_cast<__mmask8>((1u << (doubles - 16)) - 1), o2);
        _mm512_mask_storeu_epi8(attributes + 5 * size_t{g}, (uint64_t{1} << (5 * points)) - 1, bytes);
    }
};

// 12-byte point records: positions in 16-bit steps (component times
// `factor`, rounded and clamped as clampStep does), attribute bytes, not
// selected.
struct ToRecords {
    uint8_t* records;
    __m512 factor;
    __m512i packAt16, gatherXY, record[2];

    TARNIX_AVX512_TARGET ToRecords(uint32_t* r, float f) : records(reinterpret_cast<uint8_t*>(r))
    {
        factor = _mm512_set1_ps(f);
        packAt16 = _mm512_load_si512(kTables.packAt16);
        gatherXY = _mm512_load_si512(kTables.gatherXY);
        record[0] = _mm512_load_si512(kTables.record[0]);
        record[1] = _mm512_load_si512(kTables.record[1]);
    }
    // Components as dwords (below 2^21, so exactly as floats) to steps.
    TARNIX_AVX512_TARGET __m512i steps(__m512i components) const
    {
        const __m512 q = _mm512_add_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(components), factor), _mm512_set1_ps(0.5f));
        // MAXPS gives its second operand for NaN, as clampStep's comparisons do.
        const __m512 clamped = _mm512_min_ps(_mm512_max_ps(q, _mm512_setzero_ps()), _mm512_set1_ps(65535.0f));
        return _mm512_cvttps_epu32(clamped);
    }
    TARNIX_AVX512_TARGET void operator()(uint32_t g, uint32_t points, __m512i, __m512i jx, __m512i jy, __m512i jz,
                                         __m512i colour)
    {
        // x steps in dwords 0-7, y steps in dwords 8-15; z steps in dwords 0-7.
        const __m512i xy = steps(_mm512_maskz_permutex2var_epi8(kTables.gatherXYMask, jx, gatherXY, jy));
        const __m512i z = steps(_mm512_maskz_permutexvar_epi8(kTables.gatherXYMask & 0xFFFFFFFFu, gatherXY, jz));
        const __m512i zAndBytes = _mm512_inserti32x4(_mm512_permutexvar_epi8(packAt16, colour),
                                                     _mm256_cvtepi32_epi16(_mm512_castsi512_si256(z)), 0);
        uint8_t* out = records + 12 * size_t{g};
        const unsigned bytes = 12 * points;
        _mm512_mask_storeu_epi8(out, bytes >= 64 ? ~uint64_t{0} : (uint64_t{1} << bytes) - 1,
                                _mm512_permutex2var_epi8(xy, record[0], zAndBytes));
        if (bytes > 64)
            _mm512_mask_storeu_epi8(out + 64, (uint64_t{1} << (bytes - 64)) - 1,
                                    _mm512_permutex2var_epi8(xy, record[1], zAndBytes));
    }
};

} // namespace

TARNIX_AVX512_TARGET uint32_t fillVersion30(v30::Streams& s, v30::Chunk& c, uint32_t n)
{
    ToChunk emit{c};
    return decodeGroups(s, c, n, emit);
}

TARNIX_AVX512_TARGET uint32_t decodeVersion30(v30::Streams& s, v30::Chunk& c, uint32_t n, double scale,
                                              const double origin[3], double* positions, uint8_t* attributes)
{
    ToFinal emit(positions, attributes, scale, origin);
    return decodeGroups(s, c, n, emit);
}

TARNIX_AVX512_TARGET uint32_t recordsVersion30(v30::Streams& s, v30::Chunk& c, uint32_t n, float factor,
                                               uint32_t* records)
{
    ToRecords emit(records, factor);
    return decodeGroups(s, c, n, emit);
}

} // namespace tarnix::avx512
#endif
