#include "edit/NodeJobs.h"

#include "api/Engine.h"
#include "format/QRN.h"
#include "format/QRNNode.h"

namespace tarnix {

namespace {

std::atomic<uint64_t> callSerial{0};

} // namespace

NodeJobs::NodeJobs() : serial_(callSerial.fetch_add(1) + 1) {}

NodeJobs::~NodeJobs()
{
    wait();
}

NodeJobs::Release::~Release()
{
    owner->released();
}

void NodeJobs::released()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (--outstanding_ == 0) done_.notify_all();
}

bool NodeJobs::submit(QRNNode& node, std::function<void()> work)
{
    if (!node.tree || !node.file) return false;
    CloudJobs::Ticket ticket = CloudJobs::issue(*node.tree);
    if (!ticket) return false;
    auto task = std::make_shared<Task>();
    task->work = std::move(work);
    task->ticket = std::move(ticket);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(task);
        ++outstanding_;
    }
    std::shared_ptr<Release> release(new Release{this});
    // Keyed by the node and this call: a queued job of the same node from
    // another call is never replaced, and the key differs from the node's
    // caching keys (whose second part is a window bit below 64).
    const uint64_t key = cantorPair(reinterpret_cast<uintptr_t>(&node), 64 + (serial_ & 0xFFFFFFu));
    engine().poolFor(*node.file).submit(
        [task, release] {
            if (!task->claimed.exchange(true)) task->work();
        },
        key, node.tree);
    return true;
}

void NodeJobs::wait()
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return outstanding_ == 0; });
    }
    std::vector<std::shared_ptr<Task>> tasks;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks.swap(tasks_);
    }
    for (auto& task : tasks) {
        if (task->claimed.exchange(true)) continue;
        QRN* tree = task->ticket.tree();
        if (tree && !tree->jobs.closing()) task->work();
    }
}

} // namespace tarnix
