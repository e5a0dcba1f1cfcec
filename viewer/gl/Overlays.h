#pragma once
// The viewer's own drawing over the engine's frame: the ground grid in the
// plane z = 0, fading with distance, and the logo in the bottom-right
// corner at three-quarter opacity. Needs a current OpenGL 4.1 context.
#include "gl/ShaderProgram.h"

#include <array>
#include <memory>

namespace viewer {

class Overlays {
public:
    Overlays();
    ~Overlays();

    void drawGrid(const std::array<double, 16>& view, const std::array<double, 16>& projection, double nearDistance,
                  double farDistance);
    void drawLogo(int fbWidth, int fbHeight);
    int logoWidth() const { return logoWidth_; }
    int logoHeight() const { return logoHeight_; }

private:
    std::unique_ptr<ShaderProgram> grid_;
    std::unique_ptr<ShaderProgram> logo_;
    GLuint texture_ = 0;
    int logoWidth_ = 0, logoHeight_ = 0;
};

} // namespace viewer
