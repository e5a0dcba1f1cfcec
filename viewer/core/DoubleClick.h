#pragma once
// Tells a double click from two single ones: a left release within 300 ms
// of the previous one and less than 10 window units away from it in both
// directions.

namespace viewer {

class DoubleClick {
public:
    static constexpr long long kWindowMs = 300;
    static constexpr int kSlop = 10;

    // Records a release at time ms and window position (x, y); true when it
    // completes a double click.
    bool release(long long ms, int x, int y);

private:
    long long lastMs_ = 0;
    int lastX_ = 0, lastY_ = 0;
    bool seen_ = false;
};

} // namespace viewer
