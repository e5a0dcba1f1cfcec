/*
 * Detects, through CPUID and XGETBV, which vector path the processor supports and whether it has
 * fast PEXT, caching each result in a function-local static. It then resolves the path the hot
 * loops take: a runtime override set by useVectorPath wins, otherwise the TARNIX_SIMD value read
 * once, otherwise the processor's best. Every requested path is clamped, so vectorPath returns
 * only paths the processor runs.
 */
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
    // __cpuid_count fills eax, ebx, ecx and edx, in that order.
    __cpuid_count(leaf, sub, regs[0], regs[1], regs[2], regs[3]);
#  endif
}

unsigned long long enabledRegisterState()
{
#  if defined(_MSC_VER)
    return _xgetbv(0);
#  else
    unsigned lo, hi;
    // xgetbv with ecx 0 reads XCR0, the register states the operating system saves. The
    // instruction needs OSXSAVE, which detectVectorPath confirms before calling it.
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
    // The BMI2 flag lives in leaf 7, so a processor reporting a lower maximum leaf cannot offer
    // it.
    if (maxLeaf < 7) return false;
    cpuid(7, 0, r);
    if (!bit(r[1], 8)) return false;  // BMI2
    if (!amd) return true;
    cpuid(1, 0, r);
    // The family is the base field plus the extended field; for example, base 0xF plus extended
    // 0xA gives 0x19.
    const unsigned family = ((r[0] >> 8) & 0xF) + ((r[0] >> 20) & 0xFF);
    return family >= 0x19;
}

// The best vector path: AVX2 needs the YMM state saved by the operating
// system, AVX-512 the opmask and ZMM state as well.
VectorPath detectVectorPath()
{
    unsigned r[4];
    cpuid(0, 0, r);
    // Leaf 7 is read further down for the AVX2 and AVX-512 flags.
    if (r[0] < 7) return VectorPath::Portable;
    cpuid(1, 0, r);
    if (!bit(r[2], 27) || !bit(r[2], 28) || !bit(r[2], 23)) return VectorPath::Portable;  // OSXSAVE, AVX, POPCNT
    const unsigned long long state = enabledRegisterState();
    if ((state & 0x6) != 0x6) return VectorPath::Portable;  // XMM and YMM
    cpuid(0x80000000, 0, r);
    // LZCNT is in extended leaf 0x80000001, so the extended maximum is checked first.
    if (r[0] < 0x80000001) return VectorPath::Portable;
    cpuid(0x80000001, 0, r);
    if (!bit(r[2], 5)) return VectorPath::Portable;  // LZCNT
    cpuid(7, 0, r);
    const unsigned b = r[1], c = r[2];
    if (!bit(b, 3) || !bit(b, 5) || !bit(b, 8)) return VectorPath::Portable;  // BMI1, AVX2, BMI2
    // 0xE6 contains the 0x6 bits, so AVX-512 still needs XMM and YMM state; any missing flag
    // leaves Avx2.
    if ((state & 0xE6) == 0xE6 && bit(b, 16) && bit(b, 17) && bit(b, 30) && bit(b, 31) &&  // F, DQ, BW, VL
        bit(c, 1) && bit(c, 6) && bit(c, 8))                                            // VBMI, VBMI2, GFNI
        return VectorPath::Avx512;
    return VectorPath::Avx2;
}
#else
bool detectFastBitExtract() { return false; }
VectorPath detectVectorPath() { return VectorPath::Portable; }
#endif

VectorPath clampToProcessor(VectorPath path)
{
    // Paths are ordered by enum value, so a request above the processor's best falls back to that
    // best; for example, avx512 on an AVX2-only processor gives Avx2.
    return static_cast<int>(path) <= static_cast<int>(processorVectorPath()) ? path : processorVectorPath();
}

VectorPath environmentVectorPath()
{
    // The variable is read once, so later changes to it are not seen.
    static const VectorPath chosen = vectorPathFromSetting(std::getenv("TARNIX_SIMD"));
    return chosen;
}

constexpr int kNoOverride = -1;
std::atomic<int> overridePath{kNoOverride};

} // namespace

bool fastBitExtract()
{
    static const bool fast = detectFastBitExtract();
    return fast;
}

VectorPath processorVectorPath()
{
    static const VectorPath best = detectVectorPath();
    return best;
}

// The processor's best when unset or not one of the names.
VectorPath vectorPathFromSetting(const char* setting)
{
    if (!setting) return processorVectorPath();
    if (std::strcmp(setting, "0") == 0 || std::strcmp(setting, "portable") == 0) return VectorPath::Portable;
    if (std::strcmp(setting, "avx2") == 0) return clampToProcessor(VectorPath::Avx2);
    if (std::strcmp(setting, "avx512") == 0) return clampToProcessor(VectorPath::Avx512);
    return processorVectorPath();
}

VectorPath vectorPath()
{
    const int forced = overridePath.load(std::memory_order_relaxed);
    // Any stored value came from clampToProcessor, so casting it back always yields a valid path.
    return forced == kNoOverride ? environmentVectorPath() : static_cast<VectorPath>(forced);
}

void useVectorPath(VectorPath path)
{
    overridePath.store(static_cast<int>(clampToProcessor(path)), std::memory_order_relaxed);
}

void restoreVectorPath() { overridePath.store(kNoOverride, std::memory_order_relaxed); }

const char* vectorPathName(VectorPath path)
{
    switch (path) {
    case VectorPath::Avx2: return "avx2";
    case VectorPath::Avx512: return "avx512";
    default: return "portable";
    }
}

} // namespace tarnix::platform
