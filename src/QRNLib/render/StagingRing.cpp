/*
 * Creates the ring's buffers and moves bytes through them. create maps each missing buffer once,
 * persistently and coherently. copy appends at a running offset in the current buffer and queues a
 * GPU copy from there into the destination. endFrame fences the current buffer, advances the index
 * and waits on the next buffer's fence. forget drops buffers, fences and pointers without GL
 * calls.
 */
#include "render/StagingRing.h"

#include "render/Immortal.h"

#include <cstring>

namespace tarnix {

namespace {
constexpr GLbitfield kMapFlags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
constexpr GLuint64 kEndFrameWaitNs = 1000000000;
} // namespace

bool StagingRing::create()
{
    for (int i = 0; i < kCount; ++i) {
        // Buffers already mapped are kept, so a repeated call only builds the missing ones; after
        // a failure the earlier buffers stay mapped, but ready() checks the last one and stays
        // false.
        if (mapped_[i]) continue;
        gl::clearErrors();
        GLuint name = 0;
        glCreateBuffers(1, &name);
        glNamedBufferStorage(name, static_cast<GLsizeiptr>(kSize), nullptr, kMapFlags);
        void* pointer = glMapNamedBufferRange(name, 0, static_cast<GLsizeiptr>(kSize), kMapFlags);
        if (!pointer || glGetError() != GL_NO_ERROR) {
            if (name) glDeleteBuffers(1, &name);
            return false;
        }
        buffers_[i].reset(name);
        mapped_[i] = static_cast<uint8_t*>(pointer);
    }
    offset_ = 0;
    index_ = 0;
    return true;
}

void StagingRing::copy(const uint8_t* source, size_t bytes, GLuint destination, size_t offset)
{
    // A block larger than one buffer can never fit, so it is dropped, as is any copy before create
    // succeeded.
    if (bytes == 0 || bytes > kSize || !mapped_[index_]) return;
    // Example: at offset 20 MiB, a 5 MiB block needs 25 MiB, which is more than 24 MiB, so the
    // ring waits and writes it at offset 0.
    if (offset_ + bytes > kSize) {
        // The buffer is full this frame: wait until the GPU has read it.
        glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
        GlFence fence;
        fence.insert();
        fence.wait(GL_TIMEOUT_IGNORED);
        offset_ = 0;
        ++overflowWaits_;
    }
    std::memcpy(mapped_[index_] + offset_, source, bytes);
    glCopyNamedBufferSubData(buffers_[index_].get(), destination, static_cast<GLintptr>(offset_),
                             static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(bytes));
    offset_ += bytes;
}

void StagingRing::endFrame()
{
    if (!ready()) return;
    fences_[index_].insert();
    offset_ = 0;
    // With three buffers the index runs 0, 1, 2, 0; the fence waited on next was inserted when
    // this buffer was last ended, two frames before.
    index_ = (index_ + 1) % kCount;
    fences_[index_].wait(kEndFrameWaitNs);
}

void StagingRing::forget()
{
    for (int i = 0; i < kCount; ++i) {
        fences_[i].abandon();
        buffers_[i].abandon();
        mapped_[i] = nullptr;
    }
    offset_ = 0;
    index_ = 0;
}

StagingRing& stagingRing()
{
    static Immortal<StagingRing> ring;
    return ring.get();
}

} // namespace tarnix
