#pragma once
// What the processor offers beyond the baseline instruction set, for the few
// hot loops that pick a faster path at run time.
namespace tarnix::platform {

// True when PEXT is present and fast: Intel since Haswell, AMD since Zen 3
// (earlier AMD processors run it in microcode, slower than plain shifts).
bool fastBitExtract();

// The vector kernels a hot loop may take, each a superset of the one before.
//  - Portable: baseline x86-64 (SSE2) or plain C++; every processor.
//  - Avx2: AVX2 with BMI1/2, LZCNT and POPCNT, the registers saved by the
//    operating system (Intel since Haswell, AMD since Zen 1).
//  - Avx512: AVX-512 F, DQ, BW, VL, VBMI and VBMI2, GFNI, and the 512-bit
//    registers saved (Ice Lake and Zen 4 onwards).
// Every path gives the same bytes as the portable one.
enum class VectorPath { Portable = 0, Avx2 = 1, Avx512 = 2 };

// The best path the processor runs, whatever the environment says.
VectorPath processorVectorPath();

// The path the hot loops take now. By default the processor's best; the
// environment variable TARNIX_SIMD forces one: "portable" (or "0"), "avx2"
// or "avx512". A forced path the processor lacks falls back to the best it
// runs below it.
VectorPath vectorPath();

// The path a TARNIX_SIMD value asks for (null: unset), clamped as above.
VectorPath vectorPathFromSetting(const char* setting);

// Makes the hot loops take `path` (clamped to what the processor runs)
// until called again; lets tests and benchmarks run every path on one
// machine. restoreVectorPath() goes back to the environment's choice.
void useVectorPath(VectorPath path);
void restoreVectorPath();

// "portable", "avx2" or "avx512", as TARNIX_SIMD spells them.
const char* vectorPathName(VectorPath path);

} // namespace tarnix::platform
