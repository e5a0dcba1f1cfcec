#pragma once
// Makes the pages of freshly allocated arrays resident on a helper thread
// while the owning thread decodes into them, so that the decoder does not
// stop at a page fault every 4 KiB of output. Only the page tables change;
// the arrays' contents are never touched, so the decoder may write
// anywhere at any time. Where the system offers no such call, or for small
// arrays, it does nothing. Owned by the decoding thread; the destructor
// stops and joins the helper.
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <thread>
#include <vector>

namespace tarnix::spz {

class PagePopulator {
public:
    struct Range {
        void* data;
        size_t bytes;
    };
    // `sideBySide`: the decoder fills all ranges at once, front to back
    // (rows of a PLY file); otherwise one after the other (SPZ arrays).
    PagePopulator(std::initializer_list<Range> ranges, bool sideBySide);
    ~PagePopulator();
    PagePopulator(const PagePopulator&) = delete;
    PagePopulator& operator=(const PagePopulator&) = delete;

    // Below this many bytes in all, a helper thread costs more than it saves.
    static constexpr size_t kMinBytes = size_t{32} << 20;

private:
    void run(bool sideBySide);
    std::vector<Range> ranges_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace tarnix::spz
