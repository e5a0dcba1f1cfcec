#pragma once
// The Windows API as the engine includes it: the lean header set, without
// the min/max macros, and without the 16-bit era's `near` and `far` macros,
// which would otherwise rewrite ordinary names (a clip plane's near and far)
// in every file that sees this header. Only for _WIN32 builds.
#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#  undef near
#  undef far
#endif
