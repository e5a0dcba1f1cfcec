#pragma once
// What the camera reads from the window once per frame: time, mouse buttons,
// cursor and the movement keys.

namespace viewer {

struct CameraInput {
    double time = 0.0;  // seconds
    bool left = false, right = false, middle = false;
    double x = 0.0, y = 0.0;  // cursor, window coordinates
    bool w = false, a = false, s = false, d = false;
    bool leftShift = false;
};

} // namespace viewer
