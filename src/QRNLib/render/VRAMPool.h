#pragma once
// A pool of GPU memory carved into fixed pages of 1024 records: one for the
// 12-byte point records and one for the 48-byte Gaussian records. Created
// empty with the library; allocated once by the renderer on the render
// thread. Pages are taken by the render thread when it uploads a node and
// given back from any thread (eviction and refresh run on workers).
//
// A page given back may still be listed in the page table of the frame
// being drawn: it is retired, not freed, and only the end of the frame
// (endFrame, on the render thread) makes retired pages free again. So no
// page changes hands while a frame that may draw it is being recorded.
#include "render/GlObjects.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace tarnix {

class VRAMPool {
public:
    static constexpr int kPointsPerPage = 1024;
    static constexpr size_t kMiB = size_t{1} << 20;
    // Environment variable that caps the pool size in MiB (for hosts with
    // little memory, such as software renderers, and for tests).
    static constexpr const char* kCapVariable = "TARNIX_GPU_POOL_MIB";

    // The buffer sizes tried in turn: 1536, 1024 and 512 MiB, each lowered
    // to the cap of kCapVariable when one is set, without repeats.
    static std::vector<size_t> allocationSteps();

    // Creates the pool's buffer for records of `bytesPerPoint` bytes, trying
    // each step until the GL accepts one; every free page is then ready,
    // page 0 first. Does nothing when already allocated. False when no size
    // could be allocated (the pool stays empty and hands out no pages).
    bool allocate(int bytesPerPoint);
    // A free page, or -1 when none is left.
    int acquirePage();
    // Retires a page; it becomes free at the end of the current frame. Any
    // thread.
    void releasePage(int page);
    // Frees the pages retired so far: the frame that might draw them has
    // been recorded. Render thread.
    void endFrame();
    // Forgets the buffer without a GL call and holds no pages: its context
    // is gone. The next allocate() starts again.
    void forget();

    GLuint buffer() const { return buffer_.get(); }
    int bytesPerPoint() const { return bytesPerPoint_; }
    int pageCount() const { return pageCount_; }
    size_t pageBytes() const { return static_cast<size_t>(kPointsPerPage) * static_cast<size_t>(bytesPerPoint_); }
    size_t freePageCount() const;
    size_t retiredPageCount() const;

    ~VRAMPool() { buffer_.abandon(); }  // the context may be gone at exit

private:
    GlBuffer buffer_;
    std::vector<int> freePages_;
    std::vector<int> retiredPages_;
    mutable std::mutex poolMutex_;
    int bytesPerPoint_ = 0;
    int pageCount_ = 0;
};

// The two process-wide pools.
VRAMPool& pointPool();
VRAMPool& gaussianPool();

} // namespace tarnix
