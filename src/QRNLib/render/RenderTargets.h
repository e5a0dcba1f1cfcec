#pragma once
// The offscreen targets of a frame, sized to the render viewport: the scene
// target (RGBA32F colour, 24-bit depth) that the point passes draw into and
// the composite reads, and the pick target (RGBA32F, red channel) of the
// screen-space closest-point query. Owned by the frame renderer; render
// thread only.
#include "render/GlObjects.h"

namespace tarnix {

class RenderTargets {
public:
    // Recreates both targets at the given size, deleting the old ones first.
    // False when the GL cannot make a complete scene target of that size.
    bool create(int width, int height);
    void reset();
    void abandon();

    int width() const { return width_; }
    int height() const { return height_; }
    bool ready() const { return ready_; }
    GLuint sceneFramebuffer() const { return sceneFramebuffer_.get(); }
    GLuint sceneColour() const { return sceneColour_.get(); }
    GLuint sceneDepth() const { return sceneDepth_.get(); }
    GLuint pickFramebuffer() const { return pickFramebuffer_.get(); }
    GLuint pickTexture() const { return pickTexture_.get(); }

private:
    // Destroyed in reverse order of creation.
    GlTexture sceneColour_;
    GlTexture sceneDepth_;
    GlFramebuffer sceneFramebuffer_;
    GlTexture pickTexture_;
    GlFramebuffer pickFramebuffer_;
    int width_ = 0;
    int height_ = 0;
    bool ready_ = false;
};

} // namespace tarnix
