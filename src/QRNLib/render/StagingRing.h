#pragma once
// Three persistently mapped staging buffers that carry node records to the
// GPU pools. The render thread writes into the current buffer and copies
// from it into pool pages; at the end of a frame it fences the buffer and
// moves on to the next one, waiting (at most 1 s) for the GPU to be done
// with it. One process-wide instance, used on the render thread only.
#include "render/GlObjects.h"

#include <cstddef>
#include <cstdint>

namespace tarnix {

class StagingRing {
public:
    static constexpr size_t kSize = 25165824;  // 24 MiB per buffer
    static constexpr int kCount = 3;

    // Creates and maps the buffers when they do not exist yet. False when
    // the GL refused them (uploads are then skipped).
    bool create();
    bool ready() const { return mapped_[kCount - 1] != nullptr; }
    // Copies `bytes` (at most kSize) into `destination` at `offset` through
    // the current buffer. A buffer that is full waits for the GPU once and
    // starts again at its beginning.
    void copy(const uint8_t* source, size_t bytes, GLuint destination, size_t offset);
    // Fences the current buffer and makes the next one current.
    void endFrame();
    // Forgets the buffers and fences without GL calls: their context is gone.
    void forget();

    ~StagingRing() { forget(); }  // the context may be gone at exit

    // Times the ring waited for the GPU because a buffer filled in a frame.
    uint64_t overflowWaits() const { return overflowWaits_; }

private:
    GlBuffer buffers_[kCount];
    uint8_t* mapped_[kCount] = {nullptr, nullptr, nullptr};
    GlFence fences_[kCount];
    size_t offset_ = 0;
    int index_ = 0;
    uint64_t overflowWaits_ = 0;
};

StagingRing& stagingRing();

} // namespace tarnix
