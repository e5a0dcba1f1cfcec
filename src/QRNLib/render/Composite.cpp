// The composite: the scene target drawn into the host framebuffer through a
// full-screen quad, and the screenshot taken just before the first one.
#include "render/FrameRenderer.h"
#include "render/Screenshot.h"
#include "render/UniformSlots.h"

#include <glm/gtc/type_ptr.hpp>

namespace tarnix {

namespace c = composite_uniform;

void FrameRenderer::composite(bool alphaBlend, float strength, float whitePoint)
{
    std::wstring path;
    // A pending screenshot is read from the scene target before the host framebuffer is bound
    // again, so it captures the offscreen image at the target's size.
    if (screenshot().take(path)) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, targets_.sceneFramebuffer());
        Screenshot::write(path, targets_.width(), targets_.height());
    }
    // Draws into the framebuffers bound when the frame began, placed by the output viewport rather
    // than the render viewport.
    restoreHostFramebuffer();
    const int* out = frame_.state.camera.outputViewport;
    glViewport(out[0], out[1], out[2], out[3]);
    // The scissor of the offscreen passes must not cut the host's image.
    glDisable(GL_SCISSOR_TEST);
    glBindTextureUnit(0, targets_.sceneColour());
    glBindTextureUnit(1, targets_.sceneDepth());

    // With alphaBlend false, the quad's colour is added at full weight over the destination scaled
    // by 1 - alpha. The X-ray composites weight it by its own alpha.
    glBlendFunc(alphaBlend ? GL_SRC_ALPHA : GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquation(GL_FUNC_ADD);
    glEnable(GL_BLEND);
    // Depth test and depth write are on, so the composite is tested against the host's depth and
    // leaves its own depth there.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

    const GLint* at = compositeUniforms_;
    glUseProgram(compositeProgram_.get());
    glUniform1i(at[c::rgb], 0);
    glUniform1i(at[c::depth], 1);
    glUniform1f(at[c::width], static_cast<float>(targets_.width()));
    glUniform1f(at[c::height], static_cast<float>(targets_.height()));
    glUniform1f(at[c::zNear], near_);
    glUniform1f(at[c::zFar], far_);
    glUniform1i(at[c::lightState], frame_.state.camera.lightState);
    glUniform3fv(at[c::lightDir], 1, glm::value_ptr(frame_.lightDirection));
    // Reprojection is always off in the composite.
    glUniform1i(at[c::reproject], 0);
    glUniform1f(at[c::strength], strength);
    glUniform1f(at[c::whitePoint], whitePoint);
    glBindVertexArray(quadVertexArray_.get());
    glDrawArrays(GL_TRIANGLES, 0, 6);
    ++stats_.composites;

    // Unbinds what it bound and leaves blend and scissor off for the next pass or the host.
    glBindVertexArray(0);
    glUseProgram(0);
    glBindTextureUnit(0, 0);
    glBindTextureUnit(1, 0);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
}

} // namespace tarnix
