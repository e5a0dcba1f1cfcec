#pragma once
// Kernels for processors with AVX2, BMI1/2, LZCNT and POPCNT (Intel since
// Haswell, AMD since Zen 1). Only the functions carry the target attribute,
// so the rest of the engine stays baseline x86-64; callers take them only
// when platform::vectorPath() allows. Each kernel matches its portable
// version bit for bit.
#include "format/Version30Chunk.h"

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#  define TARNIX_AVX2_KERNELS 1
#else
#  define TARNIX_AVX2_KERNELS 0
#endif

#if TARNIX_AVX2_KERNELS
#  if defined(__GNUC__) || defined(__clang__)
#    define TARNIX_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2,lzcnt,popcnt")))
#  else
#    define TARNIX_AVX2_TARGET
#  endif

namespace tarnix::avx2 {

// varint::readBatch, and the same keeping the low 32 bits of each value.
size_t readVarints(const uint8_t*& p, const uint8_t* end, uint64_t* out, size_t n);
size_t readVarints32(const uint8_t*& p, const uint8_t* end, uint32_t* out, size_t n);
// readVarints32 that also sets `wide` when a value needed more than 32 bits.
size_t readNarrowVarints(const uint8_t*& p, const uint8_t* end, uint32_t* out, size_t n, bool& wide);

// The version-30 chunk kernels (see v30::Kernels).
uint32_t fillVersion30(v30::Streams& s, v30::Chunk& c, uint32_t n);
uint32_t decodeVersion30(v30::Streams& s, v30::Chunk& c, uint32_t n, double scale, const double origin[3],
                         double* positions, uint8_t* attributes);
uint32_t recordsVersion30(v30::Streams& s, v30::Chunk& c, uint32_t n, float factor, uint32_t* records);

} // namespace tarnix::avx2
#endif
