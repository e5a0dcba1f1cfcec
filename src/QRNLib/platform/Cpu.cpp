#include "platform/Cpu.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(_MSC_VER)
#  include <immintrin.h>
#  include <intrin.h>
#elif defined(__x86_64__) || defined(__i386__)
#  include <cpuid.h>
#endif

namespace tarnix::platform {

namespace {

#if defined(__x86_64__) || defined(_M_X64)
void cpuid(int leaf, int sub, unsigned regs[4])
{
#  if defined(_MSC_VER)
    int r[4];
    __cpuidex(r, leaf, sub);
    for (int i = 0; i < 4; ++i) regs[i] = static_cast<unsigned>(r[i]);
#  else
    __cpuid_count(leaf, sub, regs[0], regs[1], regs[2], regs[3]);
#  endif
}

unsigned long long enabledRegisterState()
{
#  if defined(_MSC_VER)
    return _xgetbv(0);
#  else
    unsigned lo, hi;
    asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<unsigned long long>(hi) << 32) | lo;
#  endif
}

bool bit(unsigned word, int n) { return (word >> n) & 1; }

bool detectFastBitExtract()
{
    unsigned r[4];
    cpuid(0, 0, r);
    const unsigned maxLeaf = r[0];
    const bool amd = r[1] == 0x68747541;  // "Auth" of "AuthenticAMD"
    if (maxLeaf < 7) return false;
    cpuid(7, 0, r);
    if (!bit(r[1], 8)) return false;  // BMI2
    if (!amd) return true;
    cpuid(1, 0, r);
    const unsigned family = ((r[0] >> 8) & 0xF) + ((r[0] >> 20) & 0xFF);
    return family >= 0x19;
}

bool detectByteKernels()
{
    unsigned r[4];
    cpuid(0, 0, r);
    if (r[0] < 7) return false;
    cpuid(1, 0, r);
    if (!bit(r[2], 27) || !bit(r[2], 23)) return false;  // OSXSAVE, POPCNT
    // XMM, YMM, opmask and both halves of the ZMM registers saved by the OS.
    if ((enabledRegisterState() & 0xE6) != 0xE6) return false;
    cpuid(0x80000000, 0, r);
    if (r[0] < 0x80000001) return false;
    cpuid(0x80000001, 0, r);
    if (!bit(r[2], 5)) return false;  // LZCNT
    cpuid(7, 0, r);
    const unsigned b = r[1], c = r[2];
    return bit(b, 3) && bit(b, 8) && bit(b, 16) && bit(b, 17) && bit(b, 30) && bit(b, 31) &&  // BMI1/2, F, DQ, BW, VL
           bit(c, 1) && bit(c, 6) && bit(c, 8);                                             // VBMI, VBMI2, GFNI
}
#else
bool detectFastBitExtract() { return false; }
bool detectByteKernels() { return false; }
#endif

bool byteKernelsPresent()
{
    static const bool present = [] {
        const char* setting = std::getenv("TARNIX_SIMD");
        if (setting && std::strcmp(setting, "0") == 0) return false;
        return detectByteKernels();
    }();
    return present;
}

std::atomic<bool> byteKernelsAllowed{true};

} // namespace

bool fastBitExtract()
{
    static const bool fast = detectFastBitExtract();
    return fast;
}

bool byteKernels() { return byteKernelsAllowed.load(std::memory_order_relaxed) && byteKernelsPresent(); }

void allowByteKernels(bool allowed) { byteKernelsAllowed.store(allowed, std::memory_order_relaxed); }

} // namespace tarnix::platform
