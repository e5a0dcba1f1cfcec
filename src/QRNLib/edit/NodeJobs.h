#pragma once
// The node jobs of one selection or edit call. Each job goes to the node
// pool that serves its node's byte source and holds a ticket of the node's
// cloud while it is queued or runs; wait() returns when every job of the
// call has run. A job that its pool dropped (a pool stopped for good, or
// closed to new work) runs on the waiting thread instead, unless its cloud
// is closing, so a call never reports work it has not done.
#include "format/CloudJobs.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tarnix {

class QRNNode;

class NodeJobs {
public:
    NodeJobs();
    ~NodeJobs();
    NodeJobs(const NodeJobs&) = delete;
    NodeJobs& operator=(const NodeJobs&) = delete;

    // Queues work(node) for `node`. False when its cloud is closing.
    bool submit(QRNNode& node, std::function<void()> work);
    // Returns when every submitted job has run or was dropped; dropped ones
    // run here.
    void wait();

private:
    struct Task {
        std::function<void()> work;
        CloudJobs::Ticket ticket;
        std::atomic<bool> claimed{false};
    };
    // Destroyed with the pool's copy of a job, whether it ran or not.
    struct Release {
        NodeJobs* owner;
        ~Release();
    };

    void released();

    std::mutex mutex_;
    std::condition_variable done_;
    int outstanding_ = 0;
    std::vector<std::shared_ptr<Task>> tasks_;
    uint64_t serial_;
};

} // namespace tarnix
