#pragma once
// How one cloud is drawn and selected for detail; written by the host's
// property setters, read by the level-of-detail pass and the renderer.
#include <cstdint>

namespace tarnix {

struct RenderProperties {
    float pointSize = 2.0f;
    float pointRatio = 5.0f;
    int rgb = 0;                 // 0 intensity, 1 stored colour, 2 intensity as hue
    int detailPercent = 30;
    bool smoothing = false;
    bool hideSelectedPoints = false;
    float red = 0, green = 0, blue = 0;
    float brightness = 0;
    float contrast = 0;
    int opacity = 0;             // X-ray when not 0; point stride of a point cloud when 2 or more
    float resolution = 0;
    bool useLasColours = false;
    bool clipExempt = false;
    float range = 1000.0f;
    float strength = 0.25f;
    float whitePoint = 0.5f;
    bool splatMode = true;
    bool loadAll = false;        // the last load-everything flag of a pass
    float masterRed = 0, masterGreen = 0, masterBlue = 0, masterAlpha = 0;
};

} // namespace tarnix
