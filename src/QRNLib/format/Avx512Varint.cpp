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

    while (k < n && end - p >= 64) {
        const __m512i v = _mm512_loadu_si512(p);
        const uint64_t more = _mm512_movepi8_mask(v);
        const uint64_t stops = ~more;
        size_t count = static_cast<size_t>(_mm_popcnt_u64(stops));
        if (count > n - k) count = n - k;
        bool wholeWindow = count > 0;
        uint64_t taken = 0;
        int last = 0;
        if (wholeWindow) {
            // Position of the count-th stop: the last byte taken.
            last = 63 - static_cast<int>(_lzcnt_u64(_pdep_u64(uint64_t{1} << (count - 1), stops)));
            taken = last == 63 ? ~uint64_t{0} : (uint64_t{2} << last) - 1;
            const uint64_t m = more & taken;
            wholeWindow = (m & (m >> 1) & (m >> 2) & (m >> 3)) == 0;  // no varint over 4 bytes
        }
        if (!wholeWindow) {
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
        const uint64_t starts = ((stops << 1) | 1) & taken;
        const __m512i offsets = _mm512_maskz_compress_epi8(starts, identity);
        for (size_t g = 0; g < count; g += 16) {
            const __m512i index = _mm512_add_epi8(_mm512_permutexvar_epi8(spread[g >> 4], offsets), within);
            __m512i raw = _mm512_permutexvar_epi8(index, v);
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
        p += last + 1;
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
