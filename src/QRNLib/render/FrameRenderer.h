#pragma once
// Draws every enabled point cloud into the host's current framebuffer, once
// per host frame, on the thread that owns the GL context: point sprites into
// an offscreen floating-point target (opaque, depth-only and blend passes),
// then a full-screen composite that resolves smoothing and X-ray weights,
// adds lighting and writes colour and depth into the host framebuffer.
// One process-wide instance; its GL objects are created by the first frame
// in whatever context is current and live as long as that context.
#include "api/PointCloud.h"
#include "format/PackedRecords.h"
#include "render/ClipBox.h"
#include "render/GlObjects.h"
#include "render/RenderState.h"
#include "render/RenderTargets.h"
#include "render/ShaderCompile.h"

#include <glm/mat4x4.hpp>

#include <cstdint>
#include <vector>

namespace tarnix {

class QRNNode;

// What a point draw does: 0 opaque, 1 depth only, 2 blend.
enum class PassKind { Opaque = 0, DepthOnly = 1, Blend = 2 };

// One entry of the page table the point vertex shader reads (32 bytes).
struct PageTableEntry {
    PageRecord page;
    uint32_t pad = 0;
    uint32_t pad2 = 0;
};
static_assert(sizeof(PageTableEntry) == 32);

// The inputs of one frame, read once at its start.
struct FrameInputs {
    RenderState state;
    ClipBoxState clip;
    glm::vec3 lightDirection{0.0f, 0.0f, 1.0f};  // view space, towards the light
};

// Draws the splat clouds after the point clouds, given the registry's
// clouds; installed by the splat renderer. The registry lock is held.
using SplatDrawer = void (*)(const FrameInputs& inputs);
void setSplatDrawer(SplatDrawer drawer);

class FrameRenderer {
public:
    ~FrameRenderer();

    // The whole frame. Does nothing until the engine is ready.
    void render();

    // Statistics of the last frame, for tests and benchmarks.
    struct FrameStats {
        int pointDraws = 0;         // glDrawArrays calls of point passes
        int composites = 0;
        size_t pagesDrawn = 0;      // page-table entries over all draws
        size_t nodesWithoutPages = 0;  // visible nodes with data but no pages (pool full or not ready)
        int uploads = 0;            // nodes given pages this frame
    };
    const FrameStats& lastFrame() const { return stats_; }
    bool initialised() const { return initialised_; }
    const RenderTargets& targets() const { return targets_; }
    GLuint depthProgram() const { return depthProgram_.get(); }
    GLuint pointProgram(int variant = 0) const { return pointPrograms_[variant].get(); }
    // Whether the last frame drew anything within the pick window around
    // target pixel (x, y), origin bottom left: its depth is drawn into the
    // pick target and a kPickWindow-square of it read back (render/DepthPick.cpp).
    bool drawnNear(int x, int y);
    static constexpr int kPickWindow = 32;

private:
    bool initRenderer();
    void abandonGlObjects();
    void dropAllPages();
    bool beginFrame(bool reinitialise, bool first);
    void drawFrame();
    void setupPointPass(PassKind kind);
    void drawCloud(PointCloud& cloud, const CloudSettings& settings);
    void collectPages(QRNNode& node, uint64_t windowBit);
    void setCloudUniforms(const CloudSettings& settings);
    void composite(bool alphaBlend, float strength, float whitePoint);
    void restoreHostFramebuffer();

    // The point program in four variants: the blend pass's own (its
    // depth-texture block costs every other pass dearly on software
    // renderers) and, for each, one that writes reprojected depth.
    static constexpr int kBlendVariant = 1, kReprojectVariant = 2, kPointVariants = 4;

    // Created in this order, destroyed in reverse.
    PlainProgram pointPrograms_[kPointVariants];
    PlainProgram compositeProgram_;
    PlainProgram depthProgram_;
    GlVertexArray pointVertexArray_;
    GlBuffer pageTableBuffer_;
    GlBuffer quadBuffer_;
    GlVertexArray quadVertexArray_;
    RenderTargets targets_;

    GLint pointUniforms_[kPointVariants][64] = {};
    int pointVariant_ = 0;  // of the current point pass
    GLint compositeUniforms_[16] = {};
    GLint savedDrawFramebuffer_ = 0;
    GLint savedReadFramebuffer_ = 0;
    float near_ = 0.1f;
    float far_ = 1000.0f;
    bool initialised_ = false;
    bool unsupported_ = false;
    const void* unsupportedContext_ = nullptr;
    const void* context_ = nullptr;
    std::vector<PageTableEntry> activePages_;
    // The enabled clouds of the frame with their settings as the frame began.
    struct FrameCloud {
        PointCloud* cloud;
        CloudSettings settings;
    };
    std::vector<FrameCloud> frameClouds_;
    FrameInputs frame_;
    FrameStats stats_;
};

FrameRenderer& frameRenderer();

} // namespace tarnix
