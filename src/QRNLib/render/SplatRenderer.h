#pragma once
// Draws the Gaussian-splat clouds after the point composite, straight into
// the host framebuffer: a chain of compute programs gives every splat a
// log-distance key, culls it against the view and orders the survivors far
// to near with a 65,536-bucket counting sort; an indirect, instanced draw of
// one quad per splat then blends them back to front, tested against a copy
// of the host's depth. The sort is kept while camera, clouds and node data
// stay the same. One process-wide instance, built on the first splat frame
// in whatever context is current; render thread only.
#include "render/FrameRenderer.h"
#include "render/GlObjects.h"
#include "render/Program.h"

#include <glm/mat4x4.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace tarnix {

class PointCloud;

// One entry of the splat page table (32 bytes).
struct SplatPageEntry {
    uint32_t physicalPage = 0;
    uint32_t validPoints = 0;
    uint32_t propertyIdx = 0;
    float nodeScale = 0, minX = 0, minY = 0, minZ = 0;
    uint32_t pad = 0;
    bool operator==(const SplatPageEntry&) const = default;
};
static_assert(sizeof(SplatPageEntry) == 32);

class SplatRenderer {
public:
    static constexpr int kMaxClouds = 100;
    static constexpr uint64_t kMaxSlots = 33554432;
    static constexpr int kBuckets = 65536;

    // The frame's splat pass (the frame renderer's registry lock is held).
    void drawSplats(const FrameInputs& frame);
    // Whether splat clouds can be drawn as splats; builds the programs on
    // first use. False in a context without what they need: such clouds are
    // then drawn as points.
    bool ready();
    // Gives up every GL object (deleted when their context is current,
    // otherwise forgotten) and the sort; the next frame starts again.
    void release();
    // Tests: behave as in a context that cannot build the splat programs.
    void refusePrograms(bool refuse) { refused_ = refuse; }

    // Counters for tests and benchmarks.
    struct Stats {
        uint64_t sorts = 0;        // sorts run since the process started
        uint64_t draws = 0;        // indirect draws issued
        uint64_t gaussianCount = 0;  // slots of the current sort
        int clouds = 0;            // splat clouds of the last frame
    };
    const Stats& stats() const { return stats_; }
    // Bytes of the key and order buffers now held.
    size_t sortBufferBytes() const;

private:
    struct CloudEntry {
        PointCloud* cloud = nullptr;
        int id = -1;
        glm::dmat4 model{1.0};
        bool enabled = false;
        bool operator==(const CloudEntry&) const = default;
    };
    struct Snapshot {
        int window = -1;
        int viewport[4] = {0, 0, 0, 0};
        glm::dmat4 view{0.0}, projection{0.0};
        std::vector<CloudEntry> clouds;
    };

    bool init();
    void abandonAll();
    void deleteAll();
    bool splatsChanged(const Snapshot& now);
    void collectEntries();
    void sortSplats(const glm::mat4& projection, float nearZ, float farZ);
    void reserveSlots(uint64_t slots);
    void prepareDepthCopy(const int viewport[4], GLint hostFramebuffer);

    std::shared_ptr<Program> keyProgram_, histogramProgram_, scanProgram_, scatterProgram_, splatProgram_;
    std::shared_ptr<Program> reprojectProgram_;  // the splat program writing the host camera's depth
    GlBuffer splatPageTableBuffer_, indirectBuffer_, keyBuffer_, histogramBuffer_, orderBuffer_;
    GlBuffer propertyBuffer_, quadBuffer_;
    GlVertexArray splatVertexArray_;
    GlFramebuffer depthCopyTarget_;
    GlTexture depthCopyColour_, depthCopyDepth_;
    int depthCopySize_[2] = {0, 0};
    uint64_t slotCapacity_ = 0;

    GLint blockSize_ = 0;
    GLint memberOffset_[4] = {-1, -1, -1, -1};  // modelViewList, properties, clipProperties, rgbMaster
    std::vector<unsigned char> staging_;

    bool initialised_ = false;
    bool failed_ = false;
    bool refused_ = false;
    bool truncated_ = false;  // more pages than the sort takes
    const void* context_ = nullptr;
    bool tooManyNoted_ = false;
    Snapshot snapshot_;
    std::vector<PointCloud*> sortClouds_;  // the splat clouds of the frame, index = propertyIdx
    std::vector<SplatPageEntry> entries_;
    std::vector<SplatPageEntry> sortedEntries_;  // the page table of the sort in the buffers
    int sortWindow_ = 0;
    Stats stats_;
};

SplatRenderer& splatRenderer();
// Makes the frame renderer call the splat renderer after its composite.
void installSplatRenderer();

} // namespace tarnix
