#include "format/VarintBatch.h"

#include "format/Avx2Kernels.h"
#include "format/Avx512Kernels.h"
#include "format/Morton.h"
#include "format/Varint.h"
#include "platform/Cpu.h"

#include <bit>

#if defined(__x86_64__) || defined(_M_X64)
#  include <emmintrin.h>
#  define TARNIX_SSE2_WINDOWS 1
#endif

namespace tarnix::varint {

namespace {

// One varint; on failure p stays at its first byte.
inline bool readOne(const uint8_t*& p, const uint8_t* end, uint64_t& v)
{
    const uint8_t* at = p;
    if (read<0>(p, end, v)) return true;
    p = at;
    return false;
}

#if TARNIX_SSE2_WINDOWS
// Bit i set when byte i of the 64 at p ends a varint (top bit clear).
inline uint64_t stopBits(const uint8_t* p)
{
    uint64_t m = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        m |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(v))) << (16 * k);
    }
    return ~m;
}

// Every varint of up to 8 bytes that ends inside a 64-byte window is read
// from the window's stop bits; the next varint's start no longer waits for
// the previous one's length.
template <bool Pext>
size_t readWindows(const uint8_t*& pp, const uint8_t* end, uint64_t* out, size_t n)
{
    const uint8_t* p = pp;
    size_t k = 0;
    while (k < n && end - p >= 72) {
        uint64_t stops = stopBits(p);
        size_t start = 0;
        bool longer = false;  // a varint of more than 8 bytes starts at `start`
        while (stops && k < n) {
            const size_t last = static_cast<size_t>(std::countr_zero(stops));
            const size_t length = last - start + 1;
            if (length > 8) {
                longer = true;
                break;
            }
            uint64_t raw;
            std::memcpy(&raw, p + start, 8);
            raw &= ~uint64_t{0} >> (64 - 8 * length);
            if constexpr (Pext)
                out[k++] = morton::pext(raw, 0x7F7F7F7F7F7F7F7Full);
            else
                out[k++] = joinGroups(raw & 0x7F7F7F7F7F7F7F7Full);
            start = last + 1;
            stops &= stops - 1;
        }
        p += start;
        if (longer || start == 0) {
            uint64_t v;
            if (!readOne(p, end, v)) break;
            out[k++] = v;
        }
    }
    uint64_t v;
    while (k < n && readOne(p, end, v)) out[k++] = v;
    pp = p;
    return k;
}
#endif

} // namespace

size_t readBatchPortable(const uint8_t*& p, const uint8_t* end, uint64_t* out, size_t n)
{
#if TARNIX_SSE2_WINDOWS
    return TARNIX_HAS_PEXT && platform::fastBitExtract() ? readWindows<true>(p, end, out, n)
                                                          : readWindows<false>(p, end, out, n);
#else
    size_t k = 0;
    uint64_t v;
    while (k < n && readOne(p, end, v)) out[k++] = v;
    return k;
#endif
}

BatchReader batchReader(platform::VectorPath path)
{
    switch (path) {
#if TARNIX_AVX512_KERNELS
    case platform::VectorPath::Avx512: return avx512::readVarints;
#endif
#if TARNIX_AVX2_KERNELS
    case platform::VectorPath::Avx2: return avx2::readVarints;
#endif
    default: return readBatchPortable;
    }
}

size_t readBatch(const uint8_t*& p, const uint8_t* end, uint64_t* out, size_t n)
{
    return batchReader(platform::vectorPath())(p, end, out, n);
}

} // namespace tarnix::varint
