#pragma once
// A node's packed data and the GPU pages that hold it. Filled by the node's
// loading job, read and given pages by the renderer, dropped by eviction.
// Every field is guarded by stateMutex; `loaded` may also be read without it
// as a hint.
#include "format/PackedRecords.h"

#include <atomic>
#include <chrono>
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

    // Loads that failed in a row. A node of a source whose failures last
    // (a local file: the bytes will not change) is not tried again while
    // the cloud stays open; other sources are tried again after a pause that
    // doubles with every failure.
    int failures = 0;
    std::atomic<bool> failedForGood{false};
    std::atomic<int64_t> retryAt{0};  // steady-clock milliseconds

    static int64_t nowMs()
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    // Whether a loading job may be queued now; any thread.
    bool mayLoad() const
    {
        if (failedForGood.load(std::memory_order_relaxed)) return false;
        const int64_t at = retryAt.load(std::memory_order_relaxed);
        return at == 0 || nowMs() >= at;
    }
    // Records a failed load (stateMutex held).
    void recordFailure(bool lasting)
    {
        ++failures;
        if (lasting) {
            failedForGood = true;
            return;
        }
        const int shift = failures < 9 ? failures - 1 : 8;
        retryAt = nowMs() + (int64_t{250} << shift);  // 0.25 s doubling up to 64 s
    }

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
