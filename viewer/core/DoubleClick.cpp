/*
 * Only the previous release is kept, and every release, double or not, becomes the reference for
 * the next.
 */
#include "core/DoubleClick.h"

#include <cstdlib>

namespace viewer {

bool DoubleClick::release(long long ms, int x, int y)
{
    const bool twice = seen_ && ms - lastMs_ < kWindowMs && std::abs(x - lastX_) < kSlop && std::abs(y - lastY_) < kSlop;
    lastMs_ = ms;
    lastX_ = x;
    lastY_ = y;
    seen_ = true;
    return twice;
}

} // namespace viewer
