#pragma once
// Kernels for processors with AVX-512 byte permutes and compression
// (VBMI, VBMI2) and Galois-field affine transforms (GFNI). Only the
// functions carry the target attribute; callers take them only when
// platform::vectorPath() allows. Each kernel matches its portable version
// bit for bit.
#include "format/Version30Chunk.h"

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#  define TARNIX_AVX512_KERNELS 1
#else
#  define TARNIX_AVX512_KERNELS 0
#endif

#if TARNIX_AVX512_KERNELS
#  if defined(__GNUC__) || defined(__clang__)
#    define TARNIX_AVX512_TARGET                                                                                 \
        __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,gfni,bmi,bmi2,lzcnt,"   \
                              "popcnt")))
#  else
#    define TARNIX_AVX512_TARGET
#  endif

namespace tarnix::avx512 {

// varint::readBatch, and the same keeping the low 32 bits of each value.
size_t readVarints(const uint8_t*& p, const uint8_t* end, uint64_t* out, size_t n);
size_t readVarints32(const uint8_t*& p, const uint8_t* end, uint32_t* out, size_t n);

// The version-30 chunk kernels (see v30::Kernels).
uint32_t fillVersion30(v30::Streams& s, v30::Chunk& c, uint32_t n);
uint32_t decodeVersion30(v30::Streams& s, v30::Chunk& c, uint32_t n, double scale, const double origin[3],
                         double* positions, uint8_t* attributes);
uint32_t recordsVersion30(v30::Streams& s, v30::Chunk& c, uint32_t n, float factor, uint32_t* records);

} // namespace tarnix::avx512
#endif
