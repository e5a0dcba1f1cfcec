#include "format/Avx512Kernels.h"

#if TARNIX_AVX512_KERNELS
#  include "format/VectorIntrinsics.h"
#  include "format/Varint.h"

namespace tarnix::avx512 {

namespace {

struct VarintTables {
    alignas(64) uint8_t identity[64];   // byte i = i
    alignas(64) uint8_t spread[4][64];  // byte 4j + q of group g = 16g + j
    alignas(64) uint8_t within[64];     // byte 4j + q = q
};

constexpr VarintTables makeTables()
{
    VarintTables t{};
    for (int i = 0; i < 64; ++i) {
        t.identity[i] = static_cast<uint8_t>(i);
        t.within[i] = static_cast<uint8_t>(i & 3);
        for (int g = 0; g < 4; ++g) t.spread[g][i] = static_cast<uint8_t>(16 * g + i / 4);
    }
    return t;
}

constexpr VarintTables kTables = makeTables();

// On failure p stays at the varint's first byte.
inline bool readOne(const uint8_t*& p, const uint8_t* end, uint64_t& v)
{
    const uint8_t* at = p;
    if (varint::read<0>(p, end, v)) return true;
    p = at;
    return false;
}

// Each 64-byte window is decoded whole when its varints are at most 4 bytes
// long (values below 2^28, nearly every Morton delta and attribute word):
// the start of every varint is found from the window's stop bits, the start
// offsets are compressed into a byte vector, and sixteen varints at a time
// are gathered into 32-bit lanes with one byte permute and joined there.
// Windows follow each other every 64 bytes whatever their varints, so no
// window waits on the decoding of the one before; a varint that runs past
// a window's end is read with that window (its bytes come from the next 64).
template <class T>
TARNIX_AVX512_TARGET inline size_t readWindows(const uint8_t*& pp, const uint8_t* end, T* out, size_t n)
{
    const uint8_t* p = pp;
    size_t k = 0;
    const __m512i identity = _mm512_load_si512(kTables.identity);
    const __m512i within = _mm512_load_si512(kTables.within);
    __m512i spread[4];
    for (int g = 0; g < 4; ++g) spread[g] = _mm512_load_si512(kTables.spread[g]);
    const __m512i topBits = _mm512_set1_epi32(static_cast<int>(0x80808080u));
    const __m512i lowBits = _mm512_set1_epi32(0x7F7F7F7F);
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i lowGroup = _mm512_set1_epi16(0x007F);
    const __m512i joinPairs = _mm512_set1_epi32(0x40000001);  // lo + hi * 2^14
    // Whether the byte before p is a stop byte: p is then a varint's start.
    // False only after a window whose last varint runs into the next one,
    // when that varint has already been read.
    bool atStart = true;

    // A window reads 128 bytes: its own and the next 64.
    while (k < n && end - p >= 128) {
        const __m512i v = _mm512_loadu_si512(p);
        const __m512i next = _mm512_loadu_si512(p + 64);
        const uint64_t more = _mm512_movepi8_mask(v);
        const uint64_t after = _mm512_movepi8_mask(next);
        const uint64_t starts = (~more << 1) | uint64_t{atStart};
        // Bytes that begin a run of 4 continuation bytes: a varint starting
        // there is over 4 bytes long.
        const uint64_t longRun =
            more & ((more >> 1) | (after << 63)) & ((more >> 2) | (after << 62)) & ((more >> 3) | (after << 61));
        size_t count = static_cast<size_t>(_mm_popcnt_u64(starts));
        // Where the window's last varint taken ends, as an offset from p
        // (64: past the window's last start).
        size_t advance = 64;
        if (count > n - k) {
            // The batch ends in this window, at its (n - k + 1)-th start.
            count = n - k;
            advance = static_cast<size_t>(_tzcnt_u64(_pdep_u64(uint64_t{1} << count, starts)));
        }
        if (longRun & starts) {
            if (!atStart) {
                while (*p & 0x80) ++p;  // the rest of a varint already read (at most 3 bytes)
                ++p;
            }
            atStart = true;
            // Up to 8 varints one at a time, past the long one.
            for (int i = 0; i < 8 && k < n; ++i) {
                uint64_t value;
                if (!readOne(p, end, value)) {
                    pp = p;
                    return k;
                }
                out[k++] = static_cast<T>(value);
            }
            continue;
        }
        const __m512i offsets = _mm512_maskz_compress_epi8(starts, identity);
        for (size_t g = 0; g < count; g += 16) {
            const __m512i index = _mm512_add_epi8(_mm512_permutexvar_epi8(spread[g >> 4], offsets), within);
            __m512i raw = _mm512_permutex2var_epi8(v, index, next);
            // Keep each lane's bytes up to its first stop byte, without their top bits.
            const __m512i stop = _mm512_andnot_si512(raw, topBits);
            const __m512i keep = _mm512_xor_si512(stop, _mm512_sub_epi32(stop, one));
            raw = _mm512_ternarylogic_epi32(raw, keep, lowBits, 0x80);  // raw & keep & lowBits
            // Join the 7-bit groups: pairs within 16 bits, then the pairs.
            const __m512i shifted = _mm512_srli_epi16(raw, 1);
            const __m512i pairs = _mm512_ternarylogic_epi32(lowGroup, raw, shifted, 0xCA);  // low 7 bits of raw, rest of shifted
            const __m512i values = _mm512_madd_epi16(pairs, joinPairs);
            if constexpr (sizeof(T) == 8) {
                _mm512_storeu_si512(out + k + g, _mm512_cvtepu32_epi64(_mm512_castsi512_si256(values)));
                _mm512_storeu_si512(out + k + g + 8, _mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(values, 1)));
            } else {
                _mm512_storeu_si512(out + k + g, values);
            }
        }
        k += count;
        if (advance < 64) {
            p += advance;
            atStart = true;
            break;
        }
        atStart = (more >> 63) == 0;
        p += 64;
    }
    if (!atStart) {
        while (*p & 0x80) ++p;  // checked above to stop within 4 bytes
        ++p;
    }
    uint64_t value;
    while (k < n && readOne(p, end, value)) out[k++] = static_cast<T>(value);
    pp = p;
    return k;
}

} // namespace

TARNIX_AVX512_TARGET size_t readVarints(const uint8_t*& p, const uint8_t* end, uint64_t* out, size_t n)
{
    return readWindows(p, end, out, n);
}

TARNIX_AVX512_TARGET size_t readVarints32(const uint8_t*& p, const uint8_t* end, uint32_t* out, size_t n)
{
    return readWindows(p, end, out, n);
}

} // namespace tarnix::avx512
#endif
