#pragma once
// What the processor offers beyond the baseline instruction set, for the few
// hot loops that pick a faster path at run time.
namespace tarnix::platform {

// True when PEXT is present and fast: Intel since Haswell, AMD since Zen 3
// (earlier AMD processors run it in microcode, slower than plain shifts).
bool fastBitExtract();

} // namespace tarnix::platform
