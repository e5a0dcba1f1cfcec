// The point passes: pass state, per-cloud uniforms, the walk that uploads
// ready nodes and lists their pages, and the one draw per cloud and pass.
#include "api/PointCloud.h"
#include "format/NodeCacheState.h"
#include "format/QRN.h"
#include "render/FrameRenderer.h"
#include "render/NodeUpload.h"
#include "render/SplatRenderer.h"
#include "render/StagingRing.h"
#include "render/UniformSlots.h"
#include "render/VRAMPool.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

namespace tarnix {

namespace u = point_uniform;

// Picks the program variant from two bits (blend pass, reprojection on) and stores the index in
// pointVariant_. setCloudUniforms and drawCloud read uniform locations through that index, so this
// must run first in each pass.
void FrameRenderer::setupPointPass(PassKind kind)
{
    pointVariant_ = (kind == PassKind::Blend ? kBlendVariant : 0) |
                    (frame_.state.reprojection.on ? kReprojectVariant : 0);
    const GLint* at = pointUniforms_[pointVariant_];
    glUseProgram(pointPrograms_[pointVariant_].get());
    glUniform4fv(at[u::lasColours], 256, &frame_.state.classes.lasColours[0].x);

    // Every pass starts from the same baseline state, because drawCloud leaves GL_LESS and
    // blending off behind it.
    glDepthFunc(GL_LEQUAL);
    glBlendFunc(GL_ONE, GL_ONE);
    glBlendEquation(GL_FUNC_ADD);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

    // Samplers: filtee reads unit 0 and depth reads unit 1.
    glUniform1i(at[u::filtee], 0);
    glUniform1i(at[u::depth], 1);
    glUniform1f(at[u::width], static_cast<float>(targets_.width()));
    glUniform1f(at[u::height], static_cast<float>(targets_.height()));
    glUniform1f(at[u::near], near_);
    glUniform1f(at[u::far], far_);

    // A depth-only pass writes depth but no colour.
    if (kind == PassKind::DepthOnly) {
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    } else if (kind == PassKind::Blend) {
        glEnable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glBindTextureUnit(1, targets_.sceneDepth());
        glUniform1i(at[u::filtee], 1);
    }
}

// Sends one cloud's settings to the variant chosen by setupPointPass.
void FrameRenderer::setCloudUniforms(const CloudSettings& settings)
{
    const GLint* at = pointUniforms_[pointVariant_];
    const RenderProperties& p = settings.properties;
    const float scaleX = static_cast<float>(settings.scale.x);
    glUniform1i(at[u::smoothing], p.smoothing ? 1 : 0);
    glUniform1i(at[u::useLasColours], p.useLasColours ? 1 : 0);
    glUniform1i(at[u::rgb], p.rgb);
    glUniform1i(at[u::hideSelectedPoints], p.hideSelectedPoints ? 1 : 0);
    glUniform1f(at[u::pointSize], p.pointSize);
    // Example: a ratio of 10 at scale 2 gives 10 / 5 * 2 = 4.
    glUniform1f(at[u::pointRatio], p.pointRatio / 5.0f * scaleX);
    glUniform1f(at[u::red], p.red);
    glUniform1f(at[u::green], p.green);
    glUniform1f(at[u::blue], p.blue);
    glUniform1f(at[u::masterRed], p.masterRed);
    glUniform1f(at[u::masterGreen], p.masterGreen);
    glUniform1f(at[u::masterBlue], p.masterBlue);
    glUniform1f(at[u::masterAlpha], p.masterAlpha);
    glUniform1f(at[u::brightness], p.brightness);
    glUniform1f(at[u::contrast], p.contrast);
    glUniform1i(at[u::opacity], p.opacity);
    glUniform1f(at[u::resolution], p.resolution);
    glUniform1i(at[u::lightState], frame_.state.camera.lightState);
    glUniform1f(at[u::scale], scaleX);
    glUniform1f(at[u::range], p.range);

    const PlaneShaderSettings& plane = frame_.state.plane;
    glUniform1i(at[u::shader], plane.active ? 1 : 0);
    // The plane values are sent only when the plane is active. Otherwise the shader flag is 0 and
    // the old values stay set.
    if (plane.active) {
        glUniform1i(at[u::repeat], plane.repeat);
        glUniform1i(at[u::hue], plane.hue ? 1 : 0);
        glUniform4fv(at[u::pointOnPlane], 1, glm::value_ptr(plane.pointOnPlane));
        glUniform4fv(at[u::planeNormal], 1, glm::value_ptr(plane.planeNormal));
        glUniform3fv(at[u::colour1], 1, glm::value_ptr(plane.colour1));
        glUniform3fv(at[u::colour2], 1, glm::value_ptr(plane.colour2));
        glUniform3fv(at[u::colour3], 1, glm::value_ptr(plane.colour3));
        glUniform1f(at[u::shadDist], plane.shadDist);
        glUniform1f(at[u::offset], plane.offset);
        glUniform1f(at[u::blend], plane.blend);
    }
    // The camera matrices are narrowed to float for the GL.
    const glm::mat4 view(frame_.state.camera.view);
    const glm::mat4 projection(frame_.state.camera.projection);
    glUniformMatrix4fv(at[u::viewMatrix], 1, GL_FALSE, glm::value_ptr(view));
    glUniformMatrix4fv(at[u::projectionMatrix], 1, GL_FALSE, glm::value_ptr(projection));
    const Reprojection& re = frame_.state.reprojection;
    glUniform1i(at[u::reproject], re.on ? 1 : 0);
    if (re.on) {
        glUniformMatrix4fv(at[u::inverseSplatVP], 1, GL_FALSE, glm::value_ptr(re.inverseSplatVP));
        glUniformMatrix4fv(at[u::solidWorksVP], 1, GL_FALSE, glm::value_ptr(re.solidWorksVP));
    }
}

// Walks the tree depth first and appends every page of each node visible in this window to
// activePages_. A node whose mask lacks the bit is skipped together with its whole subtree. A
// loaded node with no pages yet is uploaded once, under its state mutex.
void FrameRenderer::collectPages(QRNNode& node, uint64_t bit)
{
    if (!(node.windowMask.load(std::memory_order_relaxed) & bit)) return;
    if (NodeCacheState* state = node.existingCacheState()) {
        std::lock_guard<std::mutex> lock(state->stateMutex);
        // A failed upload is only counted, and the next frame tries again because the page list is
        // still empty.
        if (state->pages.empty() && node.pointCount > 0 && state->loaded.load(std::memory_order_relaxed)) {
            if (uploadNode(node, *state, pointPool(), gaussianPool(), stagingRing()) > 0) ++stats_.uploads;
            else ++stats_.nodesWithoutPages;
        }
        // This includes pages uploaded just above, so a node can be drawn in the frame that
        // uploads it.
        for (const PageRecord& page : state->pages) activePages_.push_back(PageTableEntry{page});
    }
    for (QRNNode* child : node.childNodes()) collectPages(*child, bit);
}

// Draws one cloud with one call: it sets clipping and uniforms, gathers the pages of visible nodes
// into a page table, and issues a single point draw over all listed pages. Splat clouds in splat
// mode are still collected, which uploads their pages, but they are not drawn here.
void FrameRenderer::drawCloud(PointCloud& cloud, const CloudSettings& settings)
{
    QRN* tree = cloud.container.get();
    if (!tree || !tree->valid || !tree->root) return;
    QRNNode& root = *tree->root;
    // Each window owns one bit of a node's 64-bit mask.
    const uint64_t bit = uint64_t{1} << windowBit(frame_.state.camera.window);
    if (!(root.windowMask.load(std::memory_order_relaxed) & bit)) return;
    const GLint* at = pointUniforms_[pointVariant_];

    // Positions reach the GPU relative to the cloud's origin.
    const glm::dmat4 local = settings.worldTransform() * glm::translate(glm::dmat4(1.0), glm::make_vec3(root.origin));
    // Reset for every cloud, so the previous cloud's clipping does not carry over.
    glUniform1i(at[u::doClip], 0);
    if (frame_.clip.active && !settings.properties.clipExempt) {
        glm::vec4 planes[6];
        frame_.clip.localPlanes(local, planes);
        // The mode is shifted by one so that 0 keeps meaning no clipping.
        glUniform1i(at[u::doClip], frame_.clip.mode + 1);
        glUniform4fv(at[u::clipPlanes], 6, glm::value_ptr(planes[0]));
        // The clip colour's 0–255 components are scaled to 0–1.
        glUniform4f(at[u::clipColour], frame_.clip.colour[0] / 255.0f, frame_.clip.colour[1] / 255.0f,
                    frame_.clip.colour[2] / 255.0f, frame_.clip.colour[3] / 255.0f);
    }

    // The page list is rebuilt from scratch for each cloud.
    activePages_.clear();
    glBindVertexArray(pointVertexArray_.get());
    glEnable(GL_PROGRAM_POINT_SIZE);
    // Uniforms are set before collectPages because both depend on the current variant, and the
    // uploads do not touch the bound program.
    setCloudUniforms(settings);
    collectPages(root, bit);

    // Splat clouds in splat mode are drawn by the splat renderer, or as
    // points when its programs cannot be built here.
    const bool splat = tree->isSplat();
    // splatRenderer().ready() is false when its programs could not be built, so such clouds fall
    // back to being drawn as points.
    const bool drawnAsSplats = splat && settings.properties.splatMode && splatRenderer().ready();
    if (!drawnAsSplats && !activePages_.empty()) {
        const VRAMPool& pool = splat ? gaussianPool() : pointPool();
        // The page table is re-uploaded for every draw. Binding 0 holds the pool's records and
        // binding 1 holds the table, one entry per page.
        glNamedBufferData(pageTableBuffer_.get(), static_cast<GLsizeiptr>(activePages_.size() * sizeof(PageTableEntry)),
                          activePages_.data(), GL_DYNAMIC_DRAW);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, pool.buffer());
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, pageTableBuffer_.get());
        glUniform1i(at[u::isGaussianData], splat ? 1 : 0);
        const glm::mat4 modelView(frame_.state.camera.view * local);
        glUniformMatrix4fv(at[u::mvMatrix], 1, GL_FALSE, glm::value_ptr(modelView));
        // One vertex per slot of each listed page: 3 pages give 3072 vertices.
        glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(activePages_.size() * VRAMPool::kPointsPerPage));
        ++stats_.pointDraws;
        stats_.pagesDrawn += activePages_.size();
    }

    // Restores the state that setupPointPass and this draw changed, leaving the depth function at
    // GL_LESS.
    glDisable(GL_BLEND);
    glDepthFunc(GL_LESS);
    glDisable(GL_PROGRAM_POINT_SIZE);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
}

} // namespace tarnix
