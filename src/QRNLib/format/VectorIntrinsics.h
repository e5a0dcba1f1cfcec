#pragma once
// The intrinsics the vector kernels use, for their source files only.
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 warns about the deliberately undefined vectors inside its own
// AVX-512 and AVX2 headers.
#  pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
