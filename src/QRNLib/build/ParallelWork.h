#pragma once
// Runs a range of work items on the calling thread and on helper jobs of a
// worker pool. The caller works too and never waits for a job that has not
// started: items the pool does not get to (busy, stopped or draining for a
// closing cloud) are done by the caller, so waiting can neither deadlock
// nor hang on a discarded job.
#include "api/ThreadPool.h"

#include <cstdint>
#include <functional>

namespace tarnix::build {

// Calls body(begin, end) for consecutive chunks of [0, count) of `grain`
// items each, on the calling thread and on up to `helpers` jobs of `pool`.
// Returns when every chunk is done; rethrows the first exception a chunk
// threw (the other chunks still run).
void parallelChunks(ThreadPool& pool, int helpers, int64_t count, int64_t grain,
                    const std::function<void(int64_t, int64_t)>& body);

} // namespace tarnix::build
