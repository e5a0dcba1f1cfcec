/*
 * At construction, with an OpenGL context current, builds the grid and logo programs with their
 * quads and decodes the embedded logo picture into an RGBA texture. drawGrid and drawLogo each
 * select their program, set its uniforms, draw the quad and unselect the program. If the picture
 * fails to decode, the texture and both sizes stay 0, and drawLogo then draws nothing.
 */
#include "gl/Overlays.h"

#include "ViewerResources.h"
#include "ViewerShaders.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <stb_image.h>

#include <cstdio>

namespace viewer {

Overlays::Overlays()
{
    // Two triangles that share corners 0 and 2 cover each quad.
    const std::vector<unsigned> indices = {0, 1, 2, 2, 3, 0};
    grid_ = std::make_unique<ShaderProgram>("infinite_shader", shaders::kGridVert, shaders::kGridFrag);
    // The grid quad spans -1 to 1 in x and y with three floats per vertex; the logo quad is the
    // unit square with two.
    grid_->setQuad({-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0}, 3, indices);
    logo_ = std::make_unique<ShaderProgram>("watermark_shader", shaders::kLogoVert, shaders::kLogoFrag);
    logo_->setQuad({0, 0, 1, 0, 1, 1, 0, 1}, 2, indices);

    // The picture's first row in memory is its bottom row, as the texture's
    // origin is at the lower left.
    stbi_set_flip_vertically_on_load(1);
    int channels = 0;
    // Asking for 4 channels makes every picture come back as RGBA, matching the upload below.
    unsigned char* pixels = stbi_load_from_memory(resources::kLogoPng, static_cast<int>(sizeof(resources::kLogoPng)),
                                                  &logoWidth_, &logoHeight_, &channels, 4);
    // The flip flag is global state in stb_image, so it is switched back off for any later loads.
    stbi_set_flip_vertically_on_load(0);
    if (!pixels) {
        std::fprintf(stderr, "The embedded logo picture cannot be decoded: %s\n", stbi_failure_reason());
        logoWidth_ = logoHeight_ = 0;
        return;
    }
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The decoded rows are tightly packed.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, logoWidth_, logoHeight_, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    stbi_image_free(pixels);
}

Overlays::~Overlays()
{
    // A texture exists only when decoding succeeded.
    if (texture_) glDeleteTextures(1, &texture_);
}

void Overlays::drawGrid(const std::array<double, 16>& view, const std::array<double, 16>& projection,
                        double nearDistance, double farDistance)
{
    if (!grid_->valid()) return;
    glm::mat4 v(1.0f), p(1.0f);
    // value_ptr exposes glm's column-major storage, which matches the order of the arrays, so a
    // plain copy converts them.
    for (int i = 0; i < 16; ++i) {
        glm::value_ptr(v)[i] = static_cast<float>(view[i]);
        glm::value_ptr(p)[i] = static_cast<float>(projection[i]);
    }
    // The matrix sent as "model" includes the view: the quad vertices are first scaled by 10, then
    // given a quarter turn about x, then transformed by the view.
    const glm::mat4 model = v * glm::rotate(glm::mat4(1.0f), 1.5708f, glm::vec3(1, 0, 0)) *
                            glm::scale(glm::mat4(1.0f), glm::vec3(10.0f));
    glUseProgram(grid_->id());
    glUniformMatrix4fv(grid_->uniform("proj"), 1, GL_FALSE, glm::value_ptr(p));
    glUniformMatrix4fv(grid_->uniform("model"), 1, GL_FALSE, glm::value_ptr(model));
    glUniform1f(grid_->uniform("nearDistance"), static_cast<float>(nearDistance));
    glUniform1f(grid_->uniform("farDistance"), static_cast<float>(farDistance));
    grid_->draw();
    glUseProgram(0);
}

void Overlays::drawLogo(int fbWidth, int fbHeight)
{
    // A non-positive framebuffer size would break the aspect division, and a missing texture
    // leaves nothing to draw.
    if (!logo_->valid() || !texture_ || fbWidth <= 0 || fbHeight <= 0) return;
    // The logo's height-to-width ratio over the framebuffer's: a 200 by 100 logo on 1200 by 900
    // gives 0.5 / 0.75, about 0.667.
    const float aspect = (static_cast<float>(logoHeight_) / static_cast<float>(logoWidth_)) /
                         (static_cast<float>(fbHeight) / static_cast<float>(fbWidth));
    glUseProgram(logo_->id());
    glUniform1f(logo_->uniform("aspectRatio"), aspect);
    glUniform2f(logo_->uniform("scale"), 0.3f, 0.3f);
    glUniform2f(logo_->uniform("offset"), 0.7f, -1.0f);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture_);
    // Sampler unit 0 matches the unit activated above.
    glUniform1i(logo_->uniform("waterTexture"), 0);
    logo_->draw();
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
}

} // namespace viewer
