#pragma once
// A fixed set of worker threads fed from two queues: keyed jobs, where a new
// job replaces a queued one with the same key, and unkeyed jobs served first
// in, first out. Keyed jobs are served before unkeyed ones, in the order
// their keys were first queued. Any thread may submit; jobs run without any
// pool lock held. A job may name an owner (the container whose nodes it
// works on), so that closing that cloud can withdraw its queued jobs alone.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tarnix {

class ThreadPool {
public:
    using Job = std::function<void()>;

    explicit ThreadPool(int threadCount);
    // Drops queued jobs and joins the workers.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues `job`; key 0 means no key. Dropped when the pool is not accepting.
    void submit(Job job, uint64_t key = 0, const void* owner = nullptr);
    // Withdraws the queued job with `key`, if any.
    void removeJob(uint64_t key);
    // Withdraws every queued job; jobs already running still count.
    void discardQueued();
    // Withdraws the queued jobs submitted with `owner`.
    void discardOwned(const void* owner);
    // Returns when no job is queued or running.
    void waitIdle();
    // Waits for the pool to go idle, then ends the workers for good.
    void stop();
    void setAccepting(bool accepting);
    bool accepting() const { return accepting_.load(); }

    int threadCount() const { return threadCount_; }
    int pending() const { return pending_.load(); }
    bool stopped() const { return stopped_.load(); }

private:
    void workerLoop();
    std::optional<Job> next_job();
    void finishJobs(int count);

    int threadCount_;
    std::vector<std::thread> workers_;
    struct Queued {
        uint64_t key;
        const void* owner;
        Job job;
    };
    // Keyed jobs in the order their keys were first queued.
    std::list<Queued> keyedOrder_;
    std::unordered_map<uint64_t, std::list<Queued>::iterator> keyedJobs_;
    std::list<Queued> fifoJobs_;
    std::atomic<int> pending_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> stopped_{false};
    std::condition_variable workAvailable_;
    std::condition_variable idle_;
    std::mutex idleMutex_;
    std::mutex queueMutex_;
    std::mutex stopMutex_;
    std::atomic<bool> accepting_{true};
};

// Cantor pairing of a node identity and a window number, in wrapping
// unsigned 64-bit arithmetic: the key of a node's caching job.
inline uint64_t cantorPair(uint64_t a, uint64_t w)
{
    return (a + w) * (a + w + 1) / 2 + w;
}

} // namespace tarnix
