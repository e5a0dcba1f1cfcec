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

// Each 64-byte window whose varints are at most 4 bytes long (values below
// 2^28: nearly every Morton delta and attribute word) is read in two
// passes. The first walks the window's stop bits and copies the 4 bytes at
// each varint's start into a staging array; nothing in it waits on a
// decoded length. The second joins eight staged varints at a time in
// 32-bit lanes: bytes past each one's stop byte are cleared and the 7-bit
// groups joined with a shift and a multiply-add.
template <class T>
TARNIX_AVX2_TARGET inline size_t readWindows(const uint8_t*& pp, const uint8_t* end, T* out, size_t n)
{
    constexpr size_t kWindow = 64;
    const uint8_t* p = pp;
    size_t k = 0;
    alignas(32) uint32_t staged[kWindow + 8] = {};
    const __m256i topBits = _mm256_set1_epi32(static_cast<int>(0x80808080u));
    const __m256i lowBits = _mm256_set1_epi32(0x7F7F7F7F);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i lowGroup = _mm256_set1_epi16(0x007F);
    const __m256i joinPairs = _mm256_set1_epi32(0x40000001);  // lo + hi * 2^14

    // A staged varint starts at most at byte 63 and 4 bytes are copied.
    while (k < n && end - p >= static_cast<ptrdiff_t>(kWindow + 3)) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const uint64_t more = static_cast<uint32_t>(_mm256_movemask_epi8(a)) |
                              static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(b))) << 32;
        uint64_t stops = ~more;
        bool wholeWindow = stops != 0;
        if (wholeWindow) {
            // No run of 4 continuation bytes before the window's last stop:
            // no varint there is over 4 bytes long.
            const int highest = 63 - static_cast<int>(_lzcnt_u64(stops));
            const uint64_t region = highest == 63 ? ~uint64_t{0} : (uint64_t{2} << highest) - 1;
            const uint64_t m = more & region;
            wholeWindow = (m & (m >> 1) & (m >> 2) & (m >> 3)) == 0;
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
        size_t count = static_cast<size_t>(_mm_popcnt_u64(stops));
        if (count > n - k) count = n - k;
        size_t start = 0;
#  if defined(__GNUC__) && !defined(__clang__)
#    pragma GCC unroll 4
#  endif
        for (size_t j = 0; j < count; ++j) {
            std::memcpy(staged + j, p + start, 4);
            start = static_cast<size_t>(_tzcnt_u64(stops)) + 1;
            stops = _blsr_u64(stops);
        }
        for (size_t g = 0; g < count; g += 8) {
            __m256i raw = _mm256_load_si256(reinterpret_cast<const __m256i*>(staged + g));
            // Keep each lane's bytes up to its first stop byte, without their top bits.
            const __m256i stop = _mm256_andnot_si256(raw, topBits);
            const __m256i keep = _mm256_xor_si256(stop, _mm256_sub_epi32(stop, one));
            raw = _mm256_and_si256(_mm256_and_si256(raw, keep), lowBits);
            // Join the 7-bit groups: pairs within 16 bits, then the pairs.
            const __m256i shifted = _mm256_srli_epi16(raw, 1);
            const __m256i pairs = _mm256_or_si256(_mm256_and_si256(raw, lowGroup), _mm256_andnot_si256(lowGroup, shifted));
            const __m256i values = _mm256_madd_epi16(pairs, joinPairs);
            if constexpr (sizeof(T) == 8) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k + g),
                                    _mm256_cvtepu32_epi64(_mm256_castsi256_si128(values)));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k + g + 4),
                                    _mm256_cvtepu32_epi64(_mm256_extracti128_si256(values, 1)));
            } else {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k + g), values);
            }
        }
        k += count;
        p += start;
    }
    uint64_t value;
    while (k < n && readOne(p, end, value)) out[k++] = static_cast<T>(value);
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

} // namespace tarnix::avx2
#endif
