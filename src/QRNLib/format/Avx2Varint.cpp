#include "format/Avx2Kernels.h"

#if TARNIX_AVX2_KERNELS
#  include "format/VectorIntrinsics.h"
#  include "format/Varint.h"

#  include <cstring>

namespace tarnix::avx2 {

namespace {

// On failure p stays at the varint's first byte.
inline bool readOne(const uint8_t*& p, const uint8_t* end, uint64_t& v)
{
    const uint8_t* at = p;
    if (varint::read<0>(p, end, v)) return true;
    p = at;
    return false;
}

// For each set of start bits of eight bytes, the lanes that hold a start,
// packed to the front (the rest repeat lane 7, never read).
struct PackTable {
    uint8_t lanes[256][8];
};

constexpr PackTable makePackTable()
{
    PackTable t{};
    for (int m = 0; m < 256; ++m) {
        int k = 0;
        for (int l = 0; l < 8; ++l)
            if (m & (1 << l)) t.lanes[m][k++] = static_cast<uint8_t>(l);
        while (k < 8) t.lanes[m][k++] = 7;
    }
    return t;
}

constexpr PackTable kPack = makePackTable();

// Windows of 64 bytes whose varints are at most 4 bytes long (values below
// 2^28: nearly every Morton delta and attribute word) are read with no work
// per varint in scalar code, so that the cost follows the bytes: each byte
// of the window gets a 32-bit lane holding the 4 bytes from it, eight lanes
// at a time; every lane is decoded as if a varint started there (bytes past
// its first stop byte cleared, the 7-bit groups joined with a shift and a
// multiply-add), and the lanes where one really starts (the byte before is
// a stop byte) are packed to the front with one permute and stored.
template <class T>
TARNIX_AVX2_TARGET inline size_t readWindows(const uint8_t*& pp, const uint8_t* end, T* out, size_t n, bool* wide = nullptr)
{
    const uint8_t* p = pp;
    size_t k = 0;
    // Lanes 0-3 take bytes 0-3, 1-4, 2-5, 3-6 of a 16-byte load; lanes 4-7
    // the same from byte 4.
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6,  //
                                            4, 5, 6, 7, 5, 6, 7, 8, 6, 7, 8, 9, 7, 8, 9, 10);
    const __m256i topBits = _mm256_set1_epi32(static_cast<int>(0x80808080u));
    const __m256i lowBits = _mm256_set1_epi32(0x7F7F7F7F);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i highGroup = _mm256_set1_epi16(0x3F80);  // the high byte of a pair, halved
    const __m256i joinPairs = _mm256_set1_epi32(0x40000001);  // lo + hi * 2^14
    // Whether the byte before p is a stop byte: p is then a varint's start.
    // False only after a window whose last varint runs into the next one,
    // when that varint has already been read.
    bool atStart = true;

    // A window reads 80 bytes: 16 from each of its eight 8-byte blocks, and
    // the stop bits of the 16 bytes after it.
    while (k < n && end - p >= 80) {
        const uint64_t more =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)))) |
            static_cast<uint64_t>(static_cast<uint32_t>(
                _mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32))))) << 32;
        const uint64_t after = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 64))));
        const uint64_t starts = (~more << 1) | uint64_t{atStart};
        // Bytes that begin a run of 4 continuation bytes: a varint starting
        // there is over 4 bytes long.
        const uint64_t longRun =
            more & ((more >> 1) | (after << 63)) & ((more >> 2) | (after << 62)) & ((more >> 3) | (after << 61));
        if (longRun & starts) {
            // Up to 8 varints one at a time, past the long one.
            if (!atStart) {
                while (*p & 0x80) ++p;  // the rest of a varint already read (at most 3 bytes)
                ++p;
            }
            atStart = true;
            for (int i = 0; i < 8 && k < n; ++i) {
                uint64_t value;
                if (!readOne(p, end, value)) {
                    pp = p;
                    return k;
                }
                if (wide && (value >> 32) != 0) *wide = true;
                out[k++] = static_cast<T>(value);
            }
            continue;
        }
        int b = 0;
        for (; b < 64; b += 8) {
            const unsigned lanes = static_cast<unsigned>(starts >> b) & 0xFF;
            const size_t count = static_cast<size_t>(_mm_popcnt_u32(lanes));
            if (count > n - k) {
                // The batch ends in this block: its last few one at a
                // time, from the block's first start.
                p += b + _tzcnt_u32(lanes);
                atStart = true;
                break;
            }
            const __m256i bytes = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + b)));
            __m256i raw = _mm256_shuffle_epi8(bytes, spread);
            // Keep each lane's bytes up to its first stop byte, without their top bits.
            const __m256i stop = _mm256_andnot_si256(raw, topBits);
            const __m256i keep = _mm256_xor_si256(stop, _mm256_sub_epi32(stop, one));
            raw = _mm256_and_si256(_mm256_and_si256(raw, keep), lowBits);
            // Join the 7-bit groups: pairs within 16 bits (lo + hi * 256
            // less hi * 128), then the pairs.
            const __m256i pairs = _mm256_sub_epi16(raw, _mm256_and_si256(_mm256_srli_epi16(raw, 1), highGroup));
            const __m256i all = _mm256_madd_epi16(pairs, joinPairs);
            const __m256i order = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack.lanes[lanes])));
            const __m256i values = _mm256_permutevar8x32_epi32(all, order);
            if constexpr (sizeof(T) == 8) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k),
                                    _mm256_cvtepu32_epi64(_mm256_castsi256_si128(values)));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k + 4),
                                    _mm256_cvtepu32_epi64(_mm256_extracti128_si256(values, 1)));
            } else {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), values);
            }
            k += count;
        }
        if (b < 64) break;
        atStart = (more >> 63) == 0;
        p += 64;
    }
    if (!atStart) {
        while (*p & 0x80) ++p;  // checked above to stop within 4 bytes
        ++p;
    }
    uint64_t value;
    while (k < n && readOne(p, end, value)) {
        if (wide && (value >> 32) != 0) *wide = true;
        out[k++] = static_cast<T>(value);
    }
    pp = p;
    return k;
}

} // namespace

TARNIX_AVX2_TARGET size_t readVarints(const uint8_t*& p, const uint8_t* end, uint64_t* out, size_t n)
{
    return readWindows(p, end, out, n);
}

TARNIX_AVX2_TARGET size_t readVarints32(const uint8_t*& p, const uint8_t* end, uint32_t* out, size_t n)
{
    return readWindows(p, end, out, n);
}

TARNIX_AVX2_TARGET size_t readNarrowVarints(const uint8_t*& p, const uint8_t* end, uint32_t* out, size_t n, bool& wide)
{
    return readWindows(p, end, out, n, &wide);
}

} // namespace tarnix::avx2
#endif
