// The frame: start-up of the GL objects, the order of the passes and the
// per-frame bookkeeping.
#include "render/FrameRenderer.h"

#include "api/Engine.h"
#include "format/NodeCacheState.h"
#include "format/QRN.h"
#include "render/GlContext.h"
#include "render/GlLoader.h"
#include "render/Immortal.h"
#include "platform/Log.h"
#include "render/ShaderSources.h"
#include "render/StagingRing.h"
#include "render/UniformSlots.h"
#include "render/VRAMPool.h"

#include <glm/glm.hpp>

#include <atomic>
#include <cmath>
#include <shared_mutex>
#include <string>

namespace tarnix {

namespace {

constexpr GLsizeiptr kPageTableInitialBytes = 2000000;

std::atomic<SplatDrawer> splatDrawer{nullptr};

// Pages of evicted or refreshed nodes go back to their pool; any thread.
void releaseToPools(bool splat, const PageRecord* pages, size_t count)
{
    VRAMPool& pool = splat ? gaussianPool() : pointPool();
    for (size_t i = 0; i < count; ++i) pool.releasePage(static_cast<int>(pages[i].physicalPage));
}

// Near and far clip distances of a projection (column-major).
void clipDistances(const glm::dmat4& p, float& nearOut, float& farOut)
{
    double nearD, farD;
    if (p[3][3] == 1.0) {
        // Orthographic: z_ndc = P22 z + P32 is -1 at the near and 1 at the far plane.
        nearD = (p[3][2] + 1.0) / p[2][2];
        farD = (p[3][2] - 1.0) / p[2][2];
    } else {
        const double b = -p[2][2];
        farD = -2.0 * p[3][2] / (2.0 * b - 2.0);
        nearD = (b - 1.0) * farD / (b + 1.0);
    }
    if (!std::isfinite(nearD) || !std::isfinite(farD) || farD == nearD) {
        nearD = 0.1;
        farD = 1000.0;
    }
    nearOut = static_cast<float>(nearD);
    farOut = static_cast<float>(farD);
}

// The point fragment source with the variant's switches defined after its
// version line.
std::string withDefines(const char* source, bool blend, bool reproject)
{
    std::string text = source;
    const size_t line = text.find('\n');
    std::string defines;
    if (blend) defines += "#define BLEND_PASS\n";
    if (reproject) defines += "#define REPROJECT\n";
    text.insert(line == std::string::npos ? text.size() : line + 1, defines);
    return text;
}

} // namespace

void setSplatDrawer(SplatDrawer drawer)
{
    splatDrawer.store(drawer);
}

FrameRenderer::~FrameRenderer()
{
    abandonGlObjects();  // the context may be gone at exit
}

void FrameRenderer::abandonGlObjects()
{
    targets_.abandon();
    quadVertexArray_.abandon();
    quadBuffer_.abandon();
    pageTableBuffer_.abandon();
    pointVertexArray_.abandon();
    depthProgram_.abandon();
    compositeProgram_.abandon();
    for (int v = kPointVariants - 1; v >= 0; --v) pointPrograms_[v].abandon();
}

void FrameRenderer::dropAllPages()
{
    // The registry lock is held shared by the frame. Nodes give up their page
    // lists first, so no page of the old pools is released after they reset.
    for (auto& cloud : engine().cloudRegistry) {
        if (!cloud->container) continue;
        for (QRNNode* node : cloud->container->nodes)
            if (NodeCacheState* state = node->existingCacheState()) {
                std::lock_guard<std::mutex> lock(state->stateMutex);
                state->pages.clear();
            }
    }
}

bool FrameRenderer::initRenderer()
{
    const void* context = currentGlContext();
    if (initialised_ && !(context && context == context_)) {
        // A new context: the old objects died with the old one. Forget their
        // names (deleting them here could delete the host's objects) and
        // upload every node again.
        abandonGlObjects();
        dropAllPages();
        pointPool().forget();
        gaussianPool().forget();
        stagingRing().forget();
        initialised_ = false;
    }

    if (!initGlLoader()) {
        if (!unsupported_) logError("OpenGL 4.5 is required to draw point clouds; nothing is drawn.\n");
        unsupported_ = true;
        unsupportedContext_ = context;
        return false;
    }
    unsupported_ = false;

    gaussianPool().allocate(static_cast<int>(kGaussianRecordBytes));
    pointPool().allocate(static_cast<int>(kPointRecordBytes));
    setPageReleaser(&releaseToPools);
    stagingRing().create();

    GLuint name = 0;
    glCreateBuffers(1, &name);
    pageTableBuffer_.reset(name);
    glNamedBufferData(name, kPageTableInitialBytes, nullptr, GL_DYNAMIC_DRAW);
    glCreateVertexArrays(1, &name);
    pointVertexArray_.reset(name);

    for (int v = 0; v < kPointVariants; ++v) {
        const std::string fragment = withDefines(shaders::kPointFrag, (v & kBlendVariant) != 0,
                                                 (v & kReprojectVariant) != 0);
        pointPrograms_[v].build(shaders::kPointVert, fragment.c_str());
        for (int i = 0; i < point_uniform::kCount; ++i)
            pointUniforms_[v][i] = glGetUniformLocation(pointPrograms_[v].get(), point_uniform::kNames[i]);
    }
    compositeProgram_.build(shaders::kQuadVert, shaders::kCompositeFrag);
    depthProgram_.build(shaders::kQuadVert, shaders::kDepthFrag);
    for (int i = 0; i < composite_uniform::kCount; ++i)
        compositeUniforms_[i] = glGetUniformLocation(compositeProgram_.get(), composite_uniform::kNames[i]);

    // Two triangles over the screen: position x, y and texture u, v.
    static const float quad[24] = {1, -1, 1, 0, 1, 1, 1, 1, -1, 1, 0, 1, -1, 1, 0, 1, -1, -1, 0, 0, 1, -1, 1, 0};
    glCreateBuffers(1, &name);
    quadBuffer_.reset(name);
    glNamedBufferData(name, sizeof quad, quad, GL_STATIC_DRAW);
    glCreateVertexArrays(1, &name);
    quadVertexArray_.reset(name);
    const GLint position = glGetAttribLocation(compositeProgram_.get(), "position");
    const GLint texcoord = glGetAttribLocation(compositeProgram_.get(), "texcoord");
    glVertexArrayVertexBuffer(name, 0, quadBuffer_.get(), 0, 16);
    for (const auto& [location, offset] : {std::pair{position, 0}, std::pair{texcoord, 8}}) {
        if (location < 0) continue;
        glEnableVertexArrayAttrib(name, static_cast<GLuint>(location));
        glVertexArrayAttribFormat(name, static_cast<GLuint>(location), 2, GL_FLOAT, GL_FALSE, offset);
        glVertexArrayAttribBinding(name, static_cast<GLuint>(location), 0);
    }

    targets_.reset();  // made by the next beginFrame
    activePages_.reserve(16384);
    initialised_ = true;
    context_ = context;
    return true;
}

bool FrameRenderer::beginFrame(bool reinitialise, bool first)
{
    if (first) {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &savedDrawFramebuffer_);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &savedReadFramebuffer_);
    }
    if (!initialised_ || reinitialise) {
        // A context found wanting is not asked again; another one is.
        if (unsupported_ && !reinitialise && currentGlContext() == unsupportedContext_) return false;
        if (!initRenderer()) return false;
    }
    const RenderState& state = frame_.state;
    const int width = state.camera.renderViewport[2];
    const int height = state.camera.renderViewport[3];
    if (!state.cameraSet || width <= 0 || height <= 0) return false;
    if (width != targets_.width() || height != targets_.height()) targets_.create(width, height);
    if (!targets_.ready()) return false;

    glBindFramebuffer(GL_FRAMEBUFFER, targets_.sceneFramebuffer());
    // The image fills the whole target; the output viewport places it.
    glViewport(0, 0, width, height);
    glScissor(0, 0, width, height);
    glEnable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearDepth(1.0);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    return true;
}

void FrameRenderer::restoreHostFramebuffer()
{
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(savedDrawFramebuffer_));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(savedReadFramebuffer_));
}

void FrameRenderer::render()
{
    Engine& e = engine();
    if (!e.engineReady.load()) return;
    stats_ = FrameStats{};
    frame_.state = renderState().snapshot();
    frame_.clip = clipBox().snapshot();
    const bool reinitialise = frame_.state.camera.reinitialise;
    if (reinitialise) renderState().update([](RenderState& s) { s.camera.reinitialise = false; });

    {
        std::shared_lock<platform::RwLock> lock(e.registryLock);
        if (beginFrame(reinitialise, true)) drawFrame();
        else if (initialised_) restoreHostFramebuffer();
        glDisable(GL_BLEND);
    }

    // The clip box and the plane colouring last one frame.
    clipBox().endFrame();
    renderState().update([](RenderState& s) { s.plane.active = false; });
    if (initialised_) stagingRing().endFrame();
    // Pages given back during the frame may be reused from now on.
    pointPool().endFrame();
    gaussianPool().endFrame();
}

void FrameRenderer::drawFrame()
{
    Engine& e = engine();
    const RenderCamera& camera = frame_.state.camera;
    clipDistances(camera.projection, near_, far_);
    const glm::dvec4 light = camera.view * glm::dvec4(-glm::dvec3(camera.lightVector), 0.0);
    const double length = glm::length(glm::dvec3(light));
    frame_.lightDirection = length > 0 ? glm::vec3(glm::dvec3(light) / length) : glm::vec3(0.0f, 0.0f, 1.0f);

    // Every pass of the frame sees each cloud's settings as the frame began.
    frameClouds_.clear();
    for (auto& cloud : e.cloudRegistry)
        if (cloud->enabled) frameClouds_.push_back(FrameCloud{cloud.get(), cloud->settings()});

    // Opaque clouds, and the depth of the smoothed ones.
    bool smoothingDrawn = false;
    for (FrameCloud& c : frameClouds_) {
        const RenderProperties& p = c.settings.properties;
        if (p.opacity != 0) continue;
        smoothingDrawn = smoothingDrawn || p.smoothing;
        setupPointPass(p.smoothing ? PassKind::DepthOnly : PassKind::Opaque);
        drawCloud(*c.cloud, c.settings);
    }
    // The weighted colours of the smoothed clouds near that depth. X-ray
    // clouds are left to their own composites below.
    if (smoothingDrawn)
        for (FrameCloud& c : frameClouds_) {
            if (!c.settings.properties.smoothing || c.settings.properties.opacity != 0) continue;
            setupPointPass(PassKind::Blend);
            drawCloud(*c.cloud, c.settings);
        }
    composite(false, 0.0f, 0.0f);

    // Each X-ray cloud: its own front depth and accumulation, blended over.
    for (FrameCloud& c : frameClouds_) {
        const RenderProperties& p = c.settings.properties;
        if (p.opacity == 0) continue;
        if (!beginFrame(false, false)) break;
        setupPointPass(PassKind::DepthOnly);
        drawCloud(*c.cloud, c.settings);
        setupPointPass(PassKind::Blend);
        drawCloud(*c.cloud, c.settings);
        composite(true, p.strength, p.whitePoint);
    }

    if (SplatDrawer drawer = splatDrawer.load()) drawer(frame_);
}

FrameRenderer& frameRenderer()
{
    static Immortal<FrameRenderer> instance;
    return instance.get();
}

} // namespace tarnix
