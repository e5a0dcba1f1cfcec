/*
 * Position 0.37 at scale 10 gives 3.7, shown as "3"; anything below 1 becomes 1.
 */
#include "core/SliderRule.h"

namespace viewer {

SliderValue sliderValue(float position, float scale)
{
    float x = scale * position;
    if (x < 1.0f) x = 1.0f;
    return {x, std::to_string(static_cast<long long>(x))};
}

} // namespace viewer
