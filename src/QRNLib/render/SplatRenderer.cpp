// The splat pass: set-up of its programs and buffers, the property block,
// the change test, the sort chain and the indirect draw.
#include "render/SplatRenderer.h"

#include "api/CacheCallback.h"
#include "api/Engine.h"
#include "format/NodeCacheState.h"
#include "format/QRN.h"
#include "platform/Log.h"
#include "render/GlContext.h"
#include "render/GlLoader.h"
#include "render/Immortal.h"
#include "render/ShaderSources.h"
#include "render/VRAMPool.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarnix {

namespace {

// Size of the histogram storage buffer. Only the first kHistogramUsedBytes are cleared before each
// histogram pass.
constexpr GLsizeiptr kHistogramBytes = 524288;
// One 32-bit counter per bucket, matching the R32UI clear in sortSplats.
constexpr GLsizeiptr kHistogramUsedBytes = SplatRenderer::kBuckets * 4;
// The smallest key and order capacity that reserveSlots starts from. Growth doubles from here.
constexpr uint64_t kMinSlots = 65536;
// The uniform buffer binding point that every program reading the property_info block is pointed
// at.
constexpr GLuint kPropertyBinding = 0;
// The members of property_info whose byte offsets init() reads. Their order matches memberOffset_
// and the per-cloud writes in drawSplats.
const char* const kMemberNames[4] = {"modelViewList", "properties", "clipProperties", "rgbMaster"};

// Builds one sort compute shader with the shared splat source and the FULL_SH define. A null
// result tells init() to stop.
std::shared_ptr<Program> computeProgram(const char* name, const char* source)
{
    auto program = std::make_shared<Program>();
    program->name = name;
    program->define("COMMON", shaders::kSplatCommon);
    program->define("DEFINES", "#define FULL_SH\n");
    if (!program->compileCompute(source)) return nullptr;
    return program;
}

// Near and far distances of a projection (column-major).
void nearFar(const glm::dmat4& p, float& nearOut, float& farOut)
{
    // b and c are the negated depth-row terms. For an orthographic matrix (p[3][3] == 1), far = (c
    // + 1) / b and near = (c - 1) / b. For a perspective matrix with near 1 and far 3, b = 2 and c
    // = 3, so far = 6 / (4 - 2) = 3 and near = 1 * 3 / 3 = 1.
    const double b = -p[2][2], c = -p[3][2];
    double nearD, farD;
    if (p[3][3] == 1.0) {
        farD = (c + 1.0) / b;
        nearD = (c - 1.0) / b;
    } else {
        farD = 2.0 * c / (2.0 * b - 2.0);
        nearD = (b - 1.0) * farD / (b + 1.0);
    }
    // A degenerate matrix falls back to near 0.1 and to far at ten thousand times near. This keeps
    // near positive and far above it, so the log2 terms in sortSplats stay finite.
    if (!std::isfinite(nearD) || !std::isfinite(farD) || !(farD > nearD) || !(nearD > 0.0)) {
        nearD = std::isfinite(nearD) && nearD > 0.0 ? nearD : 0.1;
        farD = std::isfinite(farD) && farD > nearD ? farD : nearD * 10000.0;
    }
    nearOut = static_cast<float>(nearD);
    farOut = static_cast<float>(farD);
}

// A plain function, so that the singleton's member can be handed to setSplatDrawer as a hook.
void drawSplatsHook(const FrameInputs& frame)
{
    splatRenderer().drawSplats(frame);
}

} // namespace

bool SplatRenderer::ready()
{
    const void* context = currentGlContext();
    // Objects belong to the context that was current at init. When another context, or none, is
    // current, they are forgotten without GL deletes and init is tried again, which also clears an
    // earlier failure.
    if ((initialised_ || failed_) && !(context && context == context_)) {
        // A new context: the old objects died with the old one; forget them.
        abandonAll();
    }
    if (failed_ || refused_) return false;
    // A failed init is remembered together with its context, so the same context is not retried
    // every frame.
    if (!initialised_ && !init()) {
        failed_ = true;
        context_ = context;
        return false;
    }
    return true;
}

bool SplatRenderer::init()
{
    // Each compute program is built only if the one before it succeeded, so checking the scan
    // program covers all four.
    if (!initGlLoader()) return false;
    context_ = currentGlContext();
    keyProgram_ = computeProgram("Splat Key", shaders::kSplatKeyComp);
    if (keyProgram_) histogramProgram_ = computeProgram("Splat Histogram", shaders::kSplatHistogramComp);
    if (histogramProgram_) scatterProgram_ = computeProgram("Splat Scatter", shaders::kSplatScatterComp);
    if (scatterProgram_) scanProgram_ = computeProgram("Splat Scan", shaders::kSplatScanComp);
    if (!scanProgram_) return false;

    GLuint name = 0;
    // Indirect draw arguments: 4 strip vertices for the quad, then an instance count that
    // sortSplats zeroes before each sort, then first vertex and base instance of zero.
    const uint32_t indirect[4] = {4, 0, 0, 0};
    glCreateBuffers(1, &name);
    indirectBuffer_.reset(name);
    glNamedBufferData(name, sizeof indirect, indirect, GL_DYNAMIC_DRAW);

    // The splat program, and its variant that writes the host camera's depth.
    for (int variant = 0; variant < 2; ++variant) {
        auto splat = std::make_shared<Program>();
        splat->name = variant ? "Splat Reprojected" : "Splat";
        splat->define("DEFINES", variant ? "#define FULL_SH\n#define REPROJECT\n" : "#define FULL_SH\n");
        splat->define("COMMON", shaders::kSplatCommon);
        if (!splat->compile(shaders::kSplatVert, "", shaders::kSplatFrag)) return false;
        (variant ? reprojectProgram_ : splatProgram_) = splat;
    }
    // The block size and member offsets are taken from the plain splat program. The reprojected
    // variant reads the same buffer through the same binding point.
    const GLuint program = splatProgram_->program.get();

    const GLuint block = glGetUniformBlockIndex(program, "property_info");
    if (block == GL_INVALID_INDEX) return false;
    glGetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_DATA_SIZE, &blockSize_);
    glUniformBlockBinding(program, block, kPropertyBinding);
    const GLuint reprojected = reprojectProgram_->program.get();
    const GLuint reprojectedBlock = glGetUniformBlockIndex(reprojected, "property_info");
    if (reprojectedBlock == GL_INVALID_INDEX) return false;
    glUniformBlockBinding(reprojected, reprojectedBlock, kPropertyBinding);
    GLuint indices[4];
    glGetUniformIndices(program, 4, kMemberNames, indices);
    for (int i = 0; i < 4; ++i) {
        // A member without an index fails init, and so does any member whose range passes the
        // reported block size.
        if (indices[i] == GL_INVALID_INDEX) return false;
        glGetActiveUniformsiv(program, 1, &indices[i], GL_UNIFORM_OFFSET, &memberOffset_[i]);
    }
    // The block holds, in std140, 100 mat4, 200, 800 and 100 vec4.
    const GLint ends[4] = {memberOffset_[0] + 6400, memberOffset_[1] + 3200, memberOffset_[2] + 12800,
                           memberOffset_[3] + 1600};
    for (int i = 0; i < 4; ++i)
        if (memberOffset_[i] < 0 || ends[i] > blockSize_) return false;
    // A CPU copy of the whole block, refilled each frame and uploaded in one call.
    staging_.assign(static_cast<size_t>(blockSize_), 0);

    glCreateBuffers(1, &name);
    propertyBuffer_.reset(name);
    glNamedBufferData(name, blockSize_, nullptr, GL_DYNAMIC_DRAW);
    glCreateBuffers(1, &name);
    splatPageTableBuffer_.reset(name);
    glCreateBuffers(1, &name);
    histogramBuffer_.reset(name);
    glNamedBufferStorage(name, kHistogramBytes, nullptr,
                         GL_MAP_READ_BIT | GL_MAP_WRITE_BIT | GL_DYNAMIC_STORAGE_BIT);

    // One quad as a triangle strip with corners from -1 to 1, at eight bytes per vertex.
    static const float corners[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
    glCreateBuffers(1, &name);
    quadBuffer_.reset(name);
    glNamedBufferData(name, sizeof corners, corners, GL_STATIC_DRAW);
    glCreateVertexArrays(1, &name);
    splatVertexArray_.reset(name);
    glVertexArrayVertexBuffer(name, 0, quadBuffer_.get(), 0, 8);
    glEnableVertexArrayAttrib(name, 0);
    glVertexArrayAttribFormat(name, 0, 2, GL_FLOAT, GL_FALSE, 0);
    glVertexArrayAttribBinding(name, 0, 0);
    // The key and order buffers are made by the first sort, sized to it.
    slotCapacity_ = 0;
    initialised_ = true;
    return true;
}

void SplatRenderer::reserveSlots(uint64_t slots)
{
    // Capacity never shrinks; an equal or smaller request keeps the current buffers.
    if (slots <= slotCapacity_) return;
    uint64_t capacity = std::max(kMinSlots, slotCapacity_);
    while (capacity < slots) capacity *= 2;
    // Clamped to kMaxSlots. collectEntries never lets the count go above that.
    capacity = std::min(capacity, kMaxSlots);
    GLuint name = 0;
    glCreateBuffers(1, &name);
    keyBuffer_.reset(name);
    // Sixteen bytes per key, with no client flags. The old contents are dropped, and the caller
    // runs the full sort right after.
    glNamedBufferStorage(name, static_cast<GLsizeiptr>(capacity * 16), nullptr, 0);
    glCreateBuffers(1, &name);
    orderBuffer_.reset(name);
    glNamedBufferData(name, static_cast<GLsizeiptr>(capacity * 8), nullptr, GL_DYNAMIC_DRAW);
    // The order buffer feeds two per-instance attributes: slot and cloud.
    const GLuint vao = splatVertexArray_.get();
    // A new buffer name must be bound to binding 1 again. Divisor 1 moves on by one 8-byte record
    // per instance.
    glVertexArrayVertexBuffer(vao, 1, name, 0, 8);
    glVertexArrayBindingDivisor(vao, 1, 1);
    for (GLuint attribute : {10u, 11u}) {
        glEnableVertexArrayAttrib(vao, attribute);
        // Slot is the record's first uint and cloud its second, at byte 4.
        glVertexArrayAttribIFormat(vao, attribute, 1, GL_UNSIGNED_INT, attribute == 10u ? 0 : 4);
        glVertexArrayAttribBinding(vao, attribute, 1);
    }
    slotCapacity_ = capacity;
}

size_t SplatRenderer::sortBufferBytes() const
{
    // Sixteen bytes of key plus eight bytes of order per slot.
    return static_cast<size_t>(slotCapacity_ * 24);
}

void SplatRenderer::abandonAll()
{
    // Drops every name without GL calls, for when the context is already gone. It also resets the
    // snapshot and the sorted pages, so the next frame in a new context sorts afresh.
    for (GlBuffer* b : {&splatPageTableBuffer_, &indirectBuffer_, &keyBuffer_, &histogramBuffer_, &orderBuffer_,
                        &propertyBuffer_, &quadBuffer_})
        b->abandon();
    splatVertexArray_.abandon();
    depthCopyTarget_.abandon();
    depthCopyColour_.abandon();
    depthCopyDepth_.abandon();
    // Programs never delete their objects.
    keyProgram_.reset();
    histogramProgram_.reset();
    scanProgram_.reset();
    scatterProgram_.reset();
    splatProgram_.reset();
    reprojectProgram_.reset();
    depthCopySize_[0] = depthCopySize_[1] = 0;
    slotCapacity_ = 0;
    initialised_ = false;
    failed_ = false;
    context_ = nullptr;
    // An empty snapshot makes the next splatsChanged report a change.
    snapshot_ = Snapshot{};
    sortedEntries_.clear();
    stats_.gaussianCount = 0;
}

void SplatRenderer::deleteAll()
{
    for (GlBuffer* b : {&splatPageTableBuffer_, &indirectBuffer_, &keyBuffer_, &histogramBuffer_, &orderBuffer_,
                        &propertyBuffer_, &quadBuffer_})
        b->reset();
    splatVertexArray_.reset();
    depthCopyTarget_.reset();
    depthCopyColour_.reset();
    depthCopyDepth_.reset();
    for (auto* p : {&keyProgram_, &histogramProgram_, &scanProgram_, &scatterProgram_, &splatProgram_,
                   &reprojectProgram_})
        if (*p) {
            // The programs only forget their names, so their shaders and programs are deleted here
            // before the final abandon.
            for (GlLastingName* n : {&(*p)->vertexShader, &(*p)->fragmentShader, &(*p)->computeShader})
                if (*n) glDeleteShader(n->get());
            if ((*p)->program) glDeleteProgram((*p)->program.get());
        }
    abandonAll();
}

void SplatRenderer::release()
{
    const void* context = currentGlContext();
    // GL deletes happen only in the context the objects came from; otherwise the names are just
    // forgotten.
    if (initialised_ && context && context == context_) deleteAll();
    else abandonAll();
    sortClouds_.clear();
    // shrink_to_fit gives back the memory, not just the size.
    sortClouds_.shrink_to_fit();
    entries_.clear();
    entries_.shrink_to_fit();
    sortedEntries_.clear();
    sortedEntries_.shrink_to_fit();
}

void SplatRenderer::prepareDepthCopy(const int viewport[4], GLint hostFramebuffer)
{
    const int w = viewport[2], h = viewport[3];
    // Rebuilt only when the viewport size changes or after an abandon; otherwise the textures are
    // reused from frame to frame.
    if (w != depthCopySize_[0] || h != depthCopySize_[1] || !depthCopyTarget_) {
        GLuint name = 0;
        glCreateTextures(GL_TEXTURE_2D, 1, &name);
        depthCopyColour_.reset(name);
        glTextureStorage2D(name, 1, GL_RGBA32F, w, h);
        glCreateTextures(GL_TEXTURE_2D, 1, &name);
        depthCopyDepth_.reset(name);
        glTextureStorage2D(name, 1, GL_DEPTH_COMPONENT24, w, h);
        for (GLuint t : {depthCopyColour_.get(), depthCopyDepth_.get()}) {
            glTextureParameteri(t, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTextureParameteri(t, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTextureParameteri(t, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTextureParameteri(t, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        glCreateFramebuffers(1, &name);
        depthCopyTarget_.reset(name);
        glNamedFramebufferTexture(name, GL_COLOR_ATTACHMENT0, depthCopyColour_.get(), 0);
        glNamedFramebufferTexture(name, GL_DEPTH_ATTACHMENT, depthCopyDepth_.get(), 0);
        depthCopySize_[0] = w;
        depthCopySize_[1] = h;
    }
    // A host depth that cannot be copied (another format) leaves the copy
    // cleared: nothing occludes the splats then.
    const float one = 1.0f;
    // Cleared every frame before the blit, so the copy never keeps depth from an earlier frame.
    glClearNamedFramebufferfv(depthCopyTarget_.get(), GL_DEPTH, 0, &one);
    // Copies the host's depth for the viewport rectangle to the origin of the copy, texel for
    // texel.
    glBlitNamedFramebuffer(static_cast<GLuint>(hostFramebuffer), depthCopyTarget_.get(), viewport[0], viewport[1],
                           viewport[0] + w, viewport[1] + h, 0, 0, w, h, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
}

bool SplatRenderer::splatsChanged(const Snapshot& now)
{
    // exchange reads and clears the data flag together, so one raise causes one resort.
    const bool dataChanged = cachePending.exchange(false);
    const bool same = !dataChanged && now.window == snapshot_.window &&
                      std::equal(now.viewport, now.viewport + 4, snapshot_.viewport) && now.view == snapshot_.view &&
                      now.projection == snapshot_.projection && now.clouds == snapshot_.clouds;
    // The snapshot is stored whether or not anything changed, so the next call compares against
    // this frame.
    snapshot_ = now;
    return !same;
}

void SplatRenderer::drawSplats(const FrameInputs& frame)
{
    const RenderCamera& camera = frame.state.camera;
    const int* viewport = camera.outputViewport;
    // An empty output viewport draws nothing and leaves the snapshot as it was.
    if (viewport[2] <= 0 || viewport[3] <= 0) return;

    // The splat clouds of the frame, in registry order, at most 100.
    Engine& e = engine();
    Snapshot now;
    now.window = camera.window;
    std::copy(viewport, viewport + 4, now.viewport);
    now.view = camera.view;
    now.projection = camera.projection;
    sortClouds_.clear();
    std::vector<CloudSettings> settings;
    bool tooMany = false;
    for (auto& cloud : e.cloudRegistry) {
        QRN* tree = cloud->container.get();
        // Skips disabled clouds, missing or invalid trees, trees that are not splats, and clouds
        // with splat mode off.
        if (!cloud->enabled || !tree || !tree->valid || !tree->root || !tree->isSplat()) continue;
        CloudSettings s = cloud->settings();
        if (!s.properties.splatMode) continue;
        // Reaching the cap stops the walk, and the later clouds count as too many.
        if (static_cast<int>(sortClouds_.size()) == kMaxClouds) {
            tooMany = true;
            break;
        }
        now.clouds.push_back(CloudEntry{cloud.get(), cloud->id, s.worldTransform(), true});
        sortClouds_.push_back(cloud.get());
        settings.push_back(s);
    }
    // tooManyNoted_ limits this to one warning.
    if (tooMany && !tooManyNoted_) {
        logWarning("More than %d splat clouds are open; only the first %d are drawn.\n", kMaxClouds, kMaxClouds);
        tooManyNoted_ = true;
    }
    stats_.clouds = static_cast<int>(sortClouds_.size());
    // With no clouds the stored cloud list is emptied, so their return later counts as a change
    // and forces a sort.
    if (sortClouds_.empty()) {
        snapshot_.clouds.clear();
        return;
    }
    // The cloud count is recorded before the GL check, so it is reported even when GL set-up
    // fails.
    if (!ready()) return;

    GLint hostFramebuffer = 0;
    // The host's draw framebuffer is read before the depth copy and bound again after it, so the
    // splats draw into it.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &hostFramebuffer);
    prepareDepthCopy(viewport, hostFramebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(hostFramebuffer));

    float nearZ, farZ;
    nearFar(camera.projection, nearZ, farZ);

    // The property block.
    std::fill(staging_.begin(), staging_.end(), 0);
    for (size_t j = 0; j < sortClouds_.size(); ++j) {
        const CloudSettings& s = settings[j];
        const RenderProperties& p = s.properties;
        // The root origin is applied before the world transform. The product with the view is
        // formed in double and only then narrowed to float.
        const glm::dmat4 local =
            s.worldTransform() * glm::translate(glm::dmat4(1.0), glm::make_vec3(sortClouds_[j]->container->root->origin));
        const glm::mat4 modelView(camera.view * local);
        // Cloud j's data go at the member offset plus j times the element size: 64, 32, 128 and 16
        // bytes.
        std::memcpy(&staging_[memberOffset_[0] + 64 * j], glm::value_ptr(modelView), 64);
        // Two vec4: rgb mode, brightness, contrast and red, then green, blue, the hide-selected
        // flag and an unused slot.
        const glm::vec4 props[2] = {{static_cast<float>(p.rgb), p.brightness, p.contrast, p.red},
                                    {p.green, p.blue, p.hideSelectedPoints ? 1.0f : 0.0f, 0.0f}};
        std::memcpy(&staging_[memberOffset_[1] + 32 * j], props, 32);
        glm::vec4 clip[8] = {};
        // The clip record holds a flag with mode + 1, then the colour scaled to 0..1, then planes
        // in the cloud's local space from clip[2] on. It is all zero when clipping is off or the
        // cloud is exempt.
        if (frame.clip.active && !p.clipExempt) {
            clip[0] = glm::vec4(1.0f, static_cast<float>(frame.clip.mode + 1), 0.0f, 0.0f);
            for (int c = 0; c < 4; ++c) clip[1][c] = frame.clip.colour[c] / 255.0f;
            frame.clip.localPlanes(local, clip + 2);
        }
        std::memcpy(&staging_[memberOffset_[2] + 128 * j], clip, 128);
        const glm::vec4 master(p.masterRed, p.masterGreen, p.masterBlue, p.masterAlpha);
        std::memcpy(&staging_[memberOffset_[3] + 16 * j], glm::value_ptr(master), 16);
    }
    // Reallocates and fills the whole block in one call.
    glNamedBufferData(propertyBuffer_.get(), blockSize_, staging_.data(), GL_DYNAMIC_DRAW);
    glBindBufferBase(GL_UNIFORM_BUFFER, kPropertyBinding, propertyBuffer_.get());
    sortWindow_ = camera.window;
    // The page lists are compared too: a host that registered its own node
    // callback raises no data-changed flag when nodes arrive or leave.
    collectEntries();
    const bool pagesChanged = entries_ != sortedEntries_;
    // Either test forces a full resort. Otherwise the key, order and indirect count from the last
    // sort are reused.
    if (splatsChanged(now) || pagesChanged) {
        sortSplats(glm::mat4(camera.projection), nearZ, farZ);
        sortedEntries_ = entries_;
    }
    // A last sort that found no splats leaves nothing to draw.
    if (stats_.gaussianCount == 0) return;

    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glDisable(GL_SCISSOR_TEST);
    // Depth writes need the depth test enabled; GL_ALWAYS passes every fragment while still
    // writing its depth.
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Colour blends by source alpha, and destination alpha gathers as src + dst * (1 - src).
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquation(GL_FUNC_ADD);
    glEnable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);

    const Reprojection& re = frame.state.reprojection;
    // The reprojected variant is used while reprojection is on, and only then gets the two extra
    // matrices.
    const GLuint program = (re.on ? reprojectProgram_ : splatProgram_)->program.get();
    glUseProgram(program);
    glBindTextureUnit(1, depthCopyDepth_.get());
    glUniform1i(glGetUniformLocation(program, "depthTexture"), 1);
    const glm::mat4 projection(camera.projection);
    glUniformMatrix4fv(glGetUniformLocation(program, "projMat"), 1, GL_FALSE, glm::value_ptr(projection));
    glUniform4f(glGetUniformLocation(program, "viewport"), static_cast<float>(viewport[0]),
                static_cast<float>(viewport[1]), static_cast<float>(viewport[2]), static_cast<float>(viewport[3]));
    // projParams carries near in y and far in z.
    glUniform4f(glGetUniformLocation(program, "projParams"), 0.0f, nearZ, farZ, 0.0f);
    glUniform1i(glGetUniformLocation(program, "reproject"), re.on ? 1 : 0);
    if (re.on) {
        glUniformMatrix4fv(glGetUniformLocation(program, "inverseSplatVP"), 1, GL_FALSE,
                           glm::value_ptr(re.inverseSplatVP));
        glUniformMatrix4fv(glGetUniformLocation(program, "solidWorksVP"), 1, GL_FALSE, glm::value_ptr(re.solidWorksVP));
    }

    // The same bindings 0 to 2 as the key pass, so the draw reads the pool, the page table and the
    // key buffer.
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, gaussianPool().buffer());
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, splatPageTableBuffer_.get());
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, keyBuffer_.get());  // the colours of the key pass
    glBindVertexArray(splatVertexArray_.get());
    glBindBuffer(GL_DRAW_INDIRECT_BUFFER, indirectBuffer_.get());
    // Draws the quad once per instance, with the counts read from the indirect buffer.
    glDrawArraysIndirect(GL_TRIANGLE_STRIP, nullptr);
    ++stats_.draws;

    // Resets blend, the depth function and the bindings to GL defaults; the depth test stays
    // enabled and the viewport stays changed.
    glDisable(GL_PROGRAM_POINT_SIZE);
    glBindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, 0);
    glBindVertexArray(0);
    glDepthFunc(GL_LESS);
    glDisable(GL_BLEND);
    glBindTextureUnit(1, 0);
    glBindTextureUnit(0, 0);
    glUseProgram(0);
}

void SplatRenderer::collectEntries()
{
    // The pages of every visible node of every splat cloud.
    entries_.clear();
    // Each node's mask holds one visibility bit per window.
    const uint64_t bit = uint64_t{1} << windowBit(sortWindow_);
    std::vector<QRNNode*> stack;
    for (size_t j = 0; j < sortClouds_.size(); ++j) {
        stack.assign(1, sortClouds_[j]->container->root);
        while (!stack.empty()) {
            QRNNode* node = stack.back();
            stack.pop_back();
            // A node not visible in this window is skipped together with its whole subtree,
            // because its children are never pushed.
            if (!(node->windowMask.load(std::memory_order_relaxed) & bit)) continue;
            if (NodeCacheState* state = node->existingCacheState()) {
                // The page list is read under the node's state mutex, so it is not read while it
                // changes.
                std::lock_guard<std::mutex> lock(state->stateMutex);
                for (const PageRecord& page : state->pages)
                    entries_.push_back(SplatPageEntry{page.physicalPage, page.validPoints, static_cast<uint32_t>(j),
                                                      page.nodeScale, page.minX, page.minY, page.minZ, 0});
            }
            for (QRNNode* child : node->childNodes()) stack.push_back(child);
        }
    }
    // Each page counts as 1024 splats. Past kMaxSlots, the list keeps only the first kMaxSlots /
    // 1024 pages in walk order.
    truncated_ = entries_.size() * 1024 > kMaxSlots;
    if (truncated_) entries_.resize(kMaxSlots / 1024);
}

void SplatRenderer::sortSplats(const glm::mat4& projection, float nearZ, float farZ)
{
    // Warns on every sort while the list is truncated.
    if (truncated_) logLine("WARNING: Max Splat Limit Exceeded. Culling scene.\n");
    stats_.gaussianCount = entries_.size() * 1024;
    if (stats_.gaussianCount == 0) {
        // Raising the flag makes splatsChanged report a change next frame, so pages that arrive
        // later still get sorted.
        cachePending = true;  // look again next frame
        return;
    }
    ++stats_.sorts;
    reserveSlots(stats_.gaussianCount);
    const GLuint count = static_cast<GLuint>(stats_.gaussianCount);
    // Rounded up to groups of 1024. The count is always whole pages, so this equals the page
    // count; for example, 3 pages give 3072 splats and 3 groups.
    const GLuint groups = (count + 1023) / 1024;

    glNamedBufferData(splatPageTableBuffer_.get(), static_cast<GLsizeiptr>(entries_.size() * sizeof(SplatPageEntry)),
                      entries_.data(), GL_DYNAMIC_DRAW);
    // Makes the page table upload visible to the compute passes that follow.
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);

    // View-space frustum planes from the projection's rows.
    glm::vec4 planes[6];
    auto row = [&](int i) { return glm::vec4(projection[0][i], projection[1][i], projection[2][i], projection[3][i]); };
    // Left, right, bottom, top, near and far planes taken from the projection alone, so they lie
    // in view space.
    planes[0] = row(3) + row(0);
    planes[1] = row(3) - row(0);
    planes[2] = row(3) + row(1);
    planes[3] = row(3) - row(1);
    planes[4] = row(3) + row(2);
    planes[5] = row(3) - row(2);
    for (glm::vec4& p : planes) {
        const float length = glm::length(glm::vec3(p));
        // Normalised by the xyz length, so the w term becomes a distance in view units.
        if (length > 0.0f) p /= length;
    }

    const uint32_t zero = 0;
    // Zeroes the indirect instance count at byte 4 before the key pass.
    glNamedBufferSubData(indirectBuffer_.get(), 4, 4, &zero);

    GLuint program = keyProgram_->program.get();
    glUseProgram(program);
    glUniform4fv(glGetUniformLocation(program, "frustumPlanes"), 6, glm::value_ptr(planes[0]));
    glUniformBlockBinding(program, glGetUniformBlockIndex(program, "property_info"), kPropertyBinding);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, gaussianPool().buffer());
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, splatPageTableBuffer_.get());
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, keyBuffer_.get());
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, histogramBuffer_.get());
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, orderBuffer_.get());
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, indirectBuffer_.get());
    glUniform2f(glGetUniformLocation(program, "sortDistances"), nearZ, farZ);
    const float logNear = std::log2(nearZ), logFar = std::log2(farZ);
    // log2 of near and far and the reciprocal of their span: near 1 and far 1024 give 0, 10 and
    // 0.1.
    glUniform3f(glGetUniformLocation(program, "logParams"), logNear, logFar, 1.0f / (logFar - logNear));
    glUniform1ui(glGetUniformLocation(program, "gaussianCount"), count);
    glDispatchCompute(groups, 1, 1);
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);

    // Only the used bucket counters are zeroed, and the barrier after it orders the clear before
    // the histogram pass.
    glClearNamedBufferSubData(histogramBuffer_.get(), GL_R32UI, 0, kHistogramUsedBytes, GL_RED_INTEGER,
                              GL_UNSIGNED_INT, &zero);
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
    program = histogramProgram_->program.get();
    glUseProgram(program);
    glUniform1ui(glGetUniformLocation(program, "gaussianCount"), count);
    glDispatchCompute(groups, 1, 1);
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);

    // The scan runs as a single work group, between the histogram and scatter passes.
    glUseProgram(scanProgram_->program.get());
    glDispatchCompute(1, 1, 1);
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);

    program = scatterProgram_->program.get();
    glUseProgram(program);
    glUniform1ui(glGetUniformLocation(program, "gaussianCount"), count);
    glDispatchCompute(groups, 1, 1);
    // The order feeds vertex attributes and the count the indirect draw.
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT | GL_COMMAND_BARRIER_BIT);
    // Bindings 2 to 5 are released; drawSplats binds 0 to 2 itself.
    for (GLuint b = 2; b <= 5; ++b) glBindBufferBase(GL_SHADER_STORAGE_BUFFER, b, 0);
    glUseProgram(0);
}

SplatRenderer& splatRenderer()
{
    // Made on the first call and shared by the hook and every other caller.
    static Immortal<SplatRenderer> instance;
    return instance.get();
}

void installSplatRenderer()
{
    // Registers the hook, through which drawSplats runs whenever that drawer is called.
    setSplatDrawer(&drawSplatsHook);
}

} // namespace tarnix
