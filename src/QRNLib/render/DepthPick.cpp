// The depth pick of the closest-point query: the frame's depth, drawn as
// grey into the pick target, read back around the cursor. A value below 1
// means a point was drawn there.
#include "render/FrameRenderer.h"

#include <GL/glew.h>

#include <algorithm>
#include <vector>

namespace tarnix {

namespace {

// The GL state the pick changes, put back afterwards so the host's frame
// continues as it was.
class SavedState {
public:
    // Each piece of state captured here is put back by the destructor when the pick returns.
    SavedState()
    {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_);
        glGetIntegerv(GL_VIEWPORT, viewport_);
        glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray_);
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer_);
        glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment_);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture_);
        // The unit 0 texture binding can only be read with unit 0 active, so the active unit is
        // recorded first and restored last.
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture0_);
        depthTest_ = glIsEnabled(GL_DEPTH_TEST);
        blend_ = glIsEnabled(GL_BLEND);
        scissor_ = glIsEnabled(GL_SCISSOR_TEST);
        glGetBooleanv(GL_COLOR_WRITEMASK, colourMask_);
    }
    ~SavedState()
    {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_));
        glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
        glUseProgram(static_cast<GLuint>(program_));
        glBindVertexArray(static_cast<GLuint>(vertexArray_));
        glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer_));
        glPixelStorei(GL_PACK_ALIGNMENT, packAlignment_);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture0_));
        glActiveTexture(static_cast<GLenum>(activeTexture_));
        (depthTest_ ? glEnable : glDisable)(GL_DEPTH_TEST);
        (blend_ ? glEnable : glDisable)(GL_BLEND);
        (scissor_ ? glEnable : glDisable)(GL_SCISSOR_TEST);
        glColorMask(colourMask_[0], colourMask_[1], colourMask_[2], colourMask_[3]);
    }

private:
    GLint draw_ = 0, read_ = 0, viewport_[4] = {}, program_ = 0, vertexArray_ = 0, packBuffer_ = 0;
    GLint packAlignment_ = 4, activeTexture_ = GL_TEXTURE0, texture0_ = 0;
    GLboolean depthTest_ = GL_FALSE, blend_ = GL_FALSE, scissor_ = GL_FALSE, colourMask_[4] = {};
};

} // namespace

bool FrameRenderer::drawnNear(int x, int y)
{
    // Without the GL objects or a ready target there is no depth to read, and the answer is that
    // nothing was drawn.
    if (!initialised_ || !targets_.ready() || !depthProgram_.get()) return false;
    const int w = targets_.width(), h = targets_.height();
    // Clamping to w rather than w - 1 keeps a cursor on the far edge. The window is then cut to
    // the target; e.g. w 100, x 95 gives x0 79, x1 100.
    x = std::clamp(x, 0, w);
    y = std::clamp(y, 0, h);
    const int half = kPickWindow / 2;
    const int x0 = std::max(0, x - half), y0 = std::max(0, y - half);
    const int x1 = std::min(w, x + half), y1 = std::min(h, y + half);
    // An empty window, as with a target of zero size, reads nothing.
    if (x1 <= x0 || y1 <= y0) return false;

    // Constructed only after the early returns, so GL state is saved and restored only when the
    // pick draws.
    SavedState saved;
    glBindFramebuffer(GL_FRAMEBUFFER, targets_.pickFramebuffer());
    // The whole depth texture is drawn, so the window can be read at target coordinates.
    glViewport(0, 0, w, h);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glUseProgram(depthProgram_.get());
    // The depth program samples through a uniform named "rgb", bound to unit 0, where the scene
    // depth is placed.
    glUniform1i(glGetUniformLocation(depthProgram_.get(), "rgb"), 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, targets_.sceneDepth());
    glBindVertexArray(quadVertexArray_.get());
    glDrawArrays(GL_TRIANGLES, 0, 6);

    // Filled with 1.0, the value meaning nothing drawn, so an element left unread does not count
    // as a hit.
    std::vector<float> red(static_cast<size_t>(x1 - x0) * static_cast<size_t>(y1 - y0), 1.0f);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, targets_.pickFramebuffer());
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    // With no pack buffer bound, glReadPixels writes to client memory; alignment 4 suits float
    // rows of any width.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(x0, y0, x1 - x0, y1 - y0, GL_RED, GL_FLOAT, red.data());
    // Any value below 1 in the window means a point wrote depth there.
    return std::any_of(red.begin(), red.end(), [](float v) { return v < 1.0f; });
}

} // namespace tarnix
