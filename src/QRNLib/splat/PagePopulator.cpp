#include "splat/PagePopulator.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tarnix::spz {

namespace {

constexpr size_t kStep = size_t{4} << 20;  // populated per call

#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
constexpr bool kCanPopulate = true;

// Populates the whole pages inside [data, data + bytes) for writing; false
// when the system refuses (an older kernel, for one).
bool populate(void* data, size_t bytes)
{
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
    if (end <= begin) return true;
    return madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) == 0;
}
#else
constexpr bool kCanPopulate = false;

bool populate(void*, size_t)
{
    return false;
}
#endif

} // namespace

PagePopulator::PagePopulator(std::initializer_list<Range> ranges, bool sideBySide) : ranges_(ranges)
{
    size_t total = 0;
    for (const Range& r : ranges_) total += r.bytes;
    if (!kCanPopulate || total < kMinBytes) return;
    try {
        thread_ = std::thread([this, sideBySide] { run(sideBySide); });
    } catch (const std::system_error&) {
        // No thread: the decoder takes its own page faults.
    }
}

PagePopulator::~PagePopulator()
{
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
}

void PagePopulator::run(bool sideBySide)
{
    auto bytesAt = [](const Range& r, size_t offset, size_t length) {
        return populate(static_cast<char*>(r.data) + offset, std::min(length, r.bytes - offset));
    };
    if (!sideBySide) {
        for (const Range& r : ranges_)
            for (size_t offset = 0; offset < r.bytes; offset += kStep)
                if (stop_.load(std::memory_order_relaxed) || !bytesAt(r, offset, kStep)) return;
        return;
    }
    // Slices of every range in proportion, so that each stays ahead of a
    // decoder that moves through all of them together.
    size_t largest = 0;
    for (const Range& r : ranges_) largest = std::max(largest, r.bytes);
    const size_t slices = (largest + kStep - 1) / kStep;
    for (size_t s = 0; s < slices; ++s)
        for (const Range& r : ranges_) {
            const size_t slice = (r.bytes + slices - 1) / slices;
            if (s * slice >= r.bytes) continue;
            if (stop_.load(std::memory_order_relaxed) || !bytesAt(r, s * slice, slice)) return;
        }
}

} // namespace tarnix::spz
