/*
 * Sizes and allocates each pool's single GPU buffer, stepping down through sizes until the GL
 * accepts one. It then splits the buffer into pages tracked as free and retired index lists. The
 * render thread acquires pages, and any thread may release them. All list access goes through one
 * mutex per pool, so these calls can interleave across threads. endFrame is the only place where
 * retired pages become free again.
 */
#include "render/VRAMPool.h"

#include "platform/Log.h"
#include "render/Immortal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tarnix {

std::vector<size_t> VRAMPool::allocationSteps()
{
    size_t cap = 0;
    if (const char* text = std::getenv(kCapVariable)) {
        char* end = nullptr;
        const unsigned long long mib = std::strtoull(text, &end, 10);
        // Only a whole decimal number from 1 to just under 2^20 MiB counts as a cap; empty text,
        // trailing characters and zero are ignored.
        if (end != text && *end == '\0' && mib > 0 && mib < (1ull << 20)) cap = static_cast<size_t>(mib) * kMiB;
    }
    std::vector<size_t> steps;
    // Example: a cap of 700 gives 700, 700, 512, and the repeat is skipped, leaving [700, 512]; a
    // cap of 300 leaves [300].
    for (size_t mib : {1536, 1024, 512}) {
        size_t size = mib * kMiB;
        if (cap && size > cap) size = cap;
        if (steps.empty() || steps.back() != size) steps.push_back(size);
    }
    return steps;
}

bool VRAMPool::allocate(int bytesPerPoint)
{
    // When a buffer already exists, true is returned without checking whether bytesPerPoint
    // matches.
    if (buffer_) return true;
    if (bytesPerPoint <= 0) return false;
    const std::vector<size_t> steps = allocationSteps();
    size_t size = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        gl::clearErrors();
        GLuint name = 0;
        glCreateBuffers(1, &name);
        // Immutable storage with no flags; a zero name or any GL error counts as the step being
        // refused.
        glNamedBufferStorage(name, static_cast<GLsizeiptr>(steps[i]), nullptr, 0);
        if (name && glGetError() == GL_NO_ERROR) {
            buffer_.reset(name);
            size = steps[i];
            break;
        }
        if (name) glDeleteBuffers(1, &name);
        // The last step has no smaller size to step down to; its failure is reported once after
        // the loop.
        if (i + 1 < steps.size())
            logLine("[VRAMPool] Could not allocate %llu MB. Stepping down by %llu MB...\n",
                    static_cast<unsigned long long>(steps[i] / kMiB),
                    static_cast<unsigned long long>((steps[i] - steps[i + 1]) / kMiB));
    }
    if (!buffer_) {
        logFailure("[VRAMPool] Error: Critical failure to allocate minimum VRAM pool (%llu MB).\n",
                   static_cast<unsigned long long>(steps.back() / kMiB));
        return false;
    }
    bytesPerPoint_ = bytesPerPoint;
    // Example: 1536 MiB with 12-byte records gives pages of 12,288 bytes, so 131,072 pages; with
    // 48-byte records, 32,768 pages.
    pageCount_ = static_cast<int>(size / pageBytes());
    {
        std::lock_guard<std::mutex> lock(poolMutex_);
        freePages_.clear();
        retiredPages_.clear();
        freePages_.reserve(static_cast<size_t>(pageCount_));
        retiredPages_.reserve(static_cast<size_t>(pageCount_));
        // The pages are pushed in descending order because acquirePage takes from the back, so
        // page 0 is handed out first.
        for (int page = pageCount_ - 1; page >= 0; --page) freePages_.push_back(page);
    }
    // Zeroes only the first 32-bit value of the buffer; the rest of its contents stay undefined.
    glClearNamedBufferSubData(buffer_.get(), GL_R32UI, 0, 4, GL_RED_INTEGER, GL_UNSIGNED_INT, nullptr);
    logLine("[VRAMPool] Allocated %llu MB successfully.\n", static_cast<unsigned long long>(size / kMiB));
    return true;
}

int VRAMPool::acquirePage()
{
    std::lock_guard<std::mutex> lock(poolMutex_);
    if (freePages_.empty()) return -1;
    const int page = freePages_.back();
    freePages_.pop_back();
    return page;
}

void VRAMPool::releasePage(int page)
{
    std::lock_guard<std::mutex> lock(poolMutex_);
    // A page of a buffer that was forgotten meanwhile has no place here.
    if (page < 0 || page >= pageCount_) return;
    // The page is not freed here; it waits in the retired list until endFrame runs.
    retiredPages_.push_back(page);
}

void VRAMPool::endFrame()
{
    std::lock_guard<std::mutex> lock(poolMutex_);
    // Retired pages are appended at the back, so the page retired last is the first one acquired
    // afterwards.
    freePages_.insert(freePages_.end(), retiredPages_.begin(), retiredPages_.end());
    retiredPages_.clear();
}

void VRAMPool::forget()
{
    std::lock_guard<std::mutex> lock(poolMutex_);
    buffer_.abandon();
    freePages_.clear();
    retiredPages_.clear();
    pageCount_ = 0;
    bytesPerPoint_ = 0;
}

size_t VRAMPool::freePageCount() const
{
    std::lock_guard<std::mutex> lock(poolMutex_);
    return freePages_.size();
}

size_t VRAMPool::retiredPageCount() const
{
    std::lock_guard<std::mutex> lock(poolMutex_);
    return retiredPages_.size();
}

VRAMPool& pointPool()
{
    static Immortal<VRAMPool> pool;
    return pool.get();
}

// Each pool is its own static instance, created on its first call.
VRAMPool& gaussianPool()
{
    static Immortal<VRAMPool> pool;
    return pool.get();
}

} // namespace tarnix
