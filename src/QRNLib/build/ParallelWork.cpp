/*
 * Splits [0, count) into chunks that the caller and helper pool jobs claim from a shared counter.
 * Work is held by a shared pointer so a job starting late still finds valid state; closed and
 * active let the caller wait only for jobs that actually began.
 */
#include "build/ParallelWork.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace tarnix::build {

namespace {

// Shared with the helper jobs, which may start after the caller has
// returned: they then find `closed` and leave without touching the body.
struct Work {
    std::atomic<int64_t> next{0};
    int64_t count = 0;
    int64_t grain = 1;
    const std::function<void(int64_t, int64_t)>* body = nullptr;
    std::mutex mutex;
    std::condition_variable finished;
    int active = 0;
    bool closed = false;
    std::exception_ptr error;

    void run()
    {
        for (;;) {
            // fetch_add gives each thread a distinct chunk start.
            const int64_t begin = next.fetch_add(grain);
            if (begin >= count) return;
            try {
                (*body)(begin, std::min(count, begin + grain));
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex);
                // Only the first exception is kept; this thread goes on claiming chunks.
                if (!error) error = std::current_exception();
            }
        }
    }
};

} // namespace

void parallelChunks(ThreadPool& pool, int helpers, int64_t count, int64_t grain,
                    const std::function<void(int64_t, int64_t)>& body)
{
    if (count <= 0) return;
    grain = std::max<int64_t>(1, grain);
    const int64_t chunks = (count + grain - 1) / grain;
    // The caller takes a chunk itself: count 10 with grain 4 gives 3 chunks and at most 2 helpers.
    helpers = static_cast<int>(std::min<int64_t>(helpers, chunks - 1));
    if (pool.stopped() || !pool.accepting()) helpers = 0;
    if (helpers <= 0) {
        body(0, std::min(count, grain));
        for (int64_t begin = grain; begin < count; begin += grain) body(begin, std::min(count, begin + grain));
        return;
    }
    auto work = std::make_shared<Work>();
    work->count = count;
    work->grain = grain;
    work->body = &body;
    for (int h = 0; h < helpers; ++h) {
        pool.submit([work] {
            {
                std::lock_guard<std::mutex> lock(work->mutex);
                if (work->closed) return;
                ++work->active;
            }
            work->run();
            std::lock_guard<std::mutex> lock(work->mutex);
            if (--work->active == 0) work->finished.notify_all();
        });
    }
    work->run();
    std::unique_lock<std::mutex> lock(work->mutex);
    // Jobs checking after this skip run, so they never touch body.
    work->closed = true;
    // Jobs counted in active may still run a chunk; waiting keeps body alive for them.
    work->finished.wait(lock, [&] { return work->active == 0; });
    if (work->error) std::rethrow_exception(work->error);
}

} // namespace tarnix::build
