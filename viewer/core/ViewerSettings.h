#pragma once
// The viewer's render and view settings as the control panel edits them,
// with the values a fresh viewer starts from.
#include <array>

namespace viewer {

struct ViewerSettings {
    int superSample = 1;      // 1 or 2: "Super Sample"
    int quality = 100;        // "Quality" slider, percent
    int xray = 0;             // "X-Ray", 0 or 1
    int colourMode = 0;       // "Render": 0 Intensity, 1 RGB, 2 Ramp
    float pointRatio = 5.0f;  // "Point Ratio" slider
    float pointSize = 2.0f;   // "Point Size" slider
    int lighting = 0;         // "Lighting", 0 or 1
    bool filling = false;     // "Filling"
    bool grid = true;         // "Grid"
    bool clipBoxOn = false;   // "ClipBox"
    std::array<float, 3> clipCentre{0.0f, 0.0f, 0.0f};
    std::array<float, 3> clipHalfSize{10.0f, 10.0f, 10.0f};
};

// The version this program reports and compares with the published one.
inline constexpr const char* kViewerVersion = "2026.3.9691.26847";

} // namespace viewer
