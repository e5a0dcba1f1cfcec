#pragma once
// What the processor offers beyond the baseline instruction set, for the few
// hot loops that pick a faster path at run time.
namespace tarnix::platform {

// True when PEXT is present and fast: Intel since Haswell, AMD since Zen 3
// (earlier AMD processors run it in microcode, slower than plain shifts).
bool fastBitExtract();

// True when the byte-level AVX-512 kernels may run: AVX-512 F, DQ, BW, VL,
// VBMI and VBMI2, GFNI, BMI1/2, LZCNT and POPCNT present, and the operating
// system saves the 512-bit registers (Ice Lake and Zen 4 onwards). The
// environment variable TARNIX_SIMD=0 turns them off.
bool byteKernels();

// Turns the byte-level kernels off (false) or back to what the processor
// offers (true); lets tests run both paths on one machine.
void allowByteKernels(bool allowed);

} // namespace tarnix::platform
