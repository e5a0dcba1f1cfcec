/*
 * Builds and tears down the two offscreen targets. create() first releases whatever exists, then
 * makes the scene colour and depth textures with their framebuffer, and the pick texture with its
 * own framebuffer. reset() deletes the GL objects, while abandon() only forgets them, for when
 * their context is gone. Both zero the size and clear ready.
 */
#include "render/RenderTargets.h"

namespace tarnix {

namespace {

GLuint makeTexture(GLenum format, int width, int height, GLint filter)
{
    GLuint texture = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    glTextureStorage2D(texture, 1, format, width, height);
    glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, filter);
    glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, filter);
    glTextureParameteri(texture, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTextureParameteri(texture, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

} // namespace

bool RenderTargets::create(int width, int height)
{
    // Releasing first means that a zero or negative size leaves no targets and ready() false.
    reset();
    if (width <= 0 || height <= 0) return false;
    width_ = width;
    height_ = height;
    sceneColour_.reset(makeTexture(GL_RGBA32F, width, height, GL_LINEAR));
    sceneDepth_.reset(makeTexture(GL_DEPTH_COMPONENT24, width, height, GL_NEAREST));
    GLuint framebuffer = 0;
    glCreateFramebuffers(1, &framebuffer);
    sceneFramebuffer_.reset(framebuffer);
    glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, sceneColour_.get(), 0);
    glNamedFramebufferTexture(framebuffer, GL_DEPTH_ATTACHMENT, sceneDepth_.get(), 0);

    pickTexture_.reset(makeTexture(GL_RGBA32F, width, height, GL_LINEAR));
    glCreateFramebuffers(1, &framebuffer);
    pickFramebuffer_.reset(framebuffer);
    glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, pickTexture_.get(), 0);

    // Only the scene framebuffer's completeness decides ready; the pick framebuffer is not
    // checked.
    ready_ = glCheckNamedFramebufferStatus(sceneFramebuffer_.get(), GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    return ready_;
}

void RenderTargets::reset()
{
    // Deleted in reverse order of creation, each framebuffer before the textures attached to it.
    pickFramebuffer_.reset();
    pickTexture_.reset();
    sceneFramebuffer_.reset();
    sceneDepth_.reset();
    sceneColour_.reset();
    width_ = height_ = 0;
    ready_ = false;
}

void RenderTargets::abandon()
{
    pickFramebuffer_.abandon();
    pickTexture_.abandon();
    sceneFramebuffer_.abandon();
    sceneDepth_.abandon();
    sceneColour_.abandon();
    width_ = height_ = 0;
    ready_ = false;
}

} // namespace tarnix
