#pragma once
// The engine's one build at a time: creating it, pouring points in,
// compiling and writing it in the background, progress, and cancelling.
//
// Any host thread may call in. addPoints inserts on the calling thread and
// on helper jobs of the writable-source node pool; indexQRN queues the
// compile on the indexing pool, which spreads it over the writable-source
// node pool. A build is kept alive by shared ownership; every thread working
// on it holds a lease, and cancel waits for the leases to end before it
// deletes the files, so no thread ever works on a destroyed tree.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tarnix::build {

class Build;

class QRNBuilder : public std::enable_shared_from_this<QRNBuilder> {
public:
    // The engine-wide builder. Jobs keep it alive through shared ownership.
    static QRNBuilder& instance();

    ~QRNBuilder();

    // Starts a build into `utf8Path`, discarding a running one. 1 on
    // success; 0 for an unknown mode, bounds that are not finite or are
    // inverted, or files that cannot be created.
    int create(const std::string& utf8Path, const double bounds[6], int64_t expectedPoints, unsigned mode);
    // Inserts `count` points; `attributes` (5 bytes a point) or, in a splat
    // build, `extended` (56 floats a point) may be null for zeros. 1 when a
    // build takes points; 0 without one, after indexQRN, or when the build
    // failed.
    int addPoints(const double* xyz, const uint8_t* attributes, const float* extended, int count);
    // Queues the compile and the writing of the file.
    void index(double outlierRadius, double minSpacing);
    // 0: points inserted; 1: points placed by compile; other: the stage
    // (0 idle, 1 compiling, 2 finalising).
    int64_t progress(int which) const;
    // 1 when the last build wrote its file, -1 when it failed or was
    // cancelled, 0 while one runs or before the first ends.
    int result() const { return result_.load(); }
    // Stops the running build, waits for the threads working on it and
    // deletes its files.
    void cancel();

    // Makes later builds start from files of `bytes` (0: the usual size),
    // for tests of the files' growth.
    static void setFirstFileSizeForTesting(uint64_t bytes);

private:
    QRNBuilder() = default;
    std::shared_ptr<Build> current() const;
    void runIndex(const std::weak_ptr<Build>& weak, double outlierRadius, double minSpacing);
    bool finalise(Build& build);

    mutable std::mutex mutex_;  // guards current_
    std::mutex controlMutex_;   // orders create and cancel
    std::shared_ptr<Build> current_;
    std::atomic<int64_t> inserted_{0};
    std::atomic<int64_t> compiled_{0};
    std::atomic<int64_t> stage_{0};
    std::atomic<int> result_{0};
};

} // namespace tarnix::build
