#pragma once
// How a panel slider position (0 to 1) becomes a setting: scaled, never
// below 1, shown truncated to an integer.
#include <string>

namespace viewer {

struct SliderValue {
    float value;       // the setting, unrounded
    std::string text;  // what the slider's text box shows
};

SliderValue sliderValue(float position, float scale);

} // namespace viewer
