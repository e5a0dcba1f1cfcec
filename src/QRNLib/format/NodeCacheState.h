#pragma once
// A node's packed data and the GPU pages that hold it. Filled by the node's
// loading job, read and given pages by the renderer, dropped by eviction.
// Every field is guarded by stateMutex; `loaded` may also be read without it
// as a hint.
#include "format/PackedRecords.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tarnix {

struct NodeCacheState {
    std::mutex stateMutex;
    std::vector<PageRecord> pages;  // in page order; empty until uploaded
    int splatOffset = 0;            // byte offset of the Gaussian records in buffer
    std::vector<uint8_t> buffer;    // point records, then Gaussian records
    std::atomic<bool> loaded{false};
    bool reportedFailure = false;   // a failed load has been reported once

    // Empties the state and releases the buffer's memory (stateMutex held).
    void reset()
    {
        loaded = false;
        std::vector<uint8_t>().swap(buffer);
        splatOffset = 0;
    }
};

// Returns GPU pages to their pool. Installed by the renderer when it creates
// its pools; until then nodes hold no pages and nothing is released.
using PageReleaser = void (*)(bool splat, const PageRecord* pages, size_t count);
void setPageReleaser(PageReleaser releaser);
void releasePages(bool splat, std::vector<PageRecord>& pages);

} // namespace tarnix
