#include "platform/Cpu.h"

#if defined(_MSC_VER)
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

bool detect()
{
    unsigned r[4];
    cpuid(0, 0, r);
    const unsigned maxLeaf = r[0];
    const bool amd = r[1] == 0x68747541;  // "Auth" of "AuthenticAMD"
    if (maxLeaf < 7) return false;
    cpuid(7, 0, r);
    const bool bmi2 = (r[1] >> 8) & 1;
    if (!bmi2) return false;
    if (!amd) return true;
    cpuid(1, 0, r);
    const unsigned family = ((r[0] >> 8) & 0xF) + ((r[0] >> 20) & 0xFF);
    return family >= 0x19;
}
#else
bool detect() { return false; }
#endif

} // namespace

bool fastBitExtract()
{
    static const bool fast = detect();
    return fast;
}

} // namespace tarnix::platform
