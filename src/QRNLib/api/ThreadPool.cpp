/*
 * Runs the pool declared in ThreadPool.h. Workers loop on next_job, which takes keyed jobs before
 * unkeyed ones under queueMutex_. pending_ counts jobs that are queued or running: submit raises
 * it, and finishJobs lowers it when a job ends or is withdrawn, while waitIdle sleeps on idle_
 * until it reaches zero. Withdrawn jobs are moved into locals so that their destructors run after
 * the queue lock is released. The destructor calls setAccepting(false), then discardQueued, then
 * stop, which waits for idle, sets stopping_ and joins the workers.
 */
#include "api/ThreadPool.h"

#include <system_error>

namespace tarnix {

ThreadPool::ThreadPool(int threadCount) : threadCount_(threadCount)
{
    // Reserving first means emplace_back never reallocates while earlier threads are already
    // running.
    workers_.reserve(threadCount);
    try {
        // If a thread fails to start, the catch stops and joins the threads already running and
        // throws resource_unavailable_try_again, so a constructed pool always has all its workers.
        for (int i = 0; i < threadCount; ++i) workers_.emplace_back([this] { workerLoop(); });
    } catch (...) {
        stopping_ = true;
        workAvailable_.notify_all();
        for (auto& w : workers_) w.join();
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "cannot start a worker thread");
    }
}

ThreadPool::~ThreadPool()
{
    // Refusing new jobs before discarding keeps a concurrent submit from queueing work that stop
    // would then wait for.
    setAccepting(false);
    discardQueued();
    stop();
}

void ThreadPool::submit(Job job, uint64_t key, const void* owner)
{
    // A dropped job is never counted in pending_, so waitIdle does not wait for it.
    if (!accepting_.load()) return;
    Job replaced;  // destroyed after the lock is released
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (key != 0) {
            auto found = keyedJobs_.find(key);
            if (found == keyedJobs_.end()) {
                // A new key counts once; a repeat keeps the count and the key's place in
                // keyedOrder_. For example, submitting key 7 with job A and then B before a worker
                // takes it leaves one entry that runs B, with B's owner, in A's turn.
                ++pending_;
                keyedOrder_.push_back(Queued{key, owner, std::move(job)});
                keyedJobs_.emplace(key, std::prev(keyedOrder_.end()));
            } else {
                replaced = std::move(found->second->job);
                found->second->job = std::move(job);
                found->second->owner = owner;
            }
        } else {
            fifoJobs_.push_back(Queued{0, owner, std::move(job)});
            ++pending_;
        }
    }
    workAvailable_.notify_one();
}

void ThreadPool::finishJobs(int count)
{
    std::lock_guard<std::mutex> lock(idleMutex_);
    // Lowered under idleMutex_, so the change cannot fall between waitIdle's predicate check and
    // its sleep, where the wakeup would be missed.
    if ((pending_ -= count) <= 0) idle_.notify_all();
}

void ThreadPool::removeJob(uint64_t key)
{
    Job removed;  // destroyed after the locks are released
    // Lock order is queueMutex_ and then idleMutex_ inside finishJobs, the same order
    // discardQueued and discardOwned use.
    std::lock_guard<std::mutex> lock(queueMutex_);
    auto found = keyedJobs_.find(key);
    if (found == keyedJobs_.end()) return;
    removed = std::move(found->second->job);
    keyedOrder_.erase(found->second);
    keyedJobs_.erase(found);
    finishJobs(1);
}

void ThreadPool::discardQueued()
{
    std::list<Queued> keyed, fifo;  // destroyed after the lock is released
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // Counted before the swap and covering queued jobs only, so pending_ falls to the number
        // of jobs still running.
        const int count = static_cast<int>(keyedOrder_.size() + fifoJobs_.size());
        keyed.swap(keyedOrder_);
        fifo.swap(fifoJobs_);
        keyedJobs_.clear();
        if (count > 0) finishJobs(count);
    }
}

void ThreadPool::discardOwned(const void* owner)
{
    if (!owner) return;
    std::list<Queued> removed;  // destroyed after the lock is released
    std::lock_guard<std::mutex> lock(queueMutex_);
    for (auto it = keyedOrder_.begin(); it != keyedOrder_.end();) {
        auto next = std::next(it);
        if (it->owner == owner) {
            // The key's map entry goes with the job, so a later submit with that key queues a
            // fresh job; splice moves the list node without touching the job.
            keyedJobs_.erase(it->key);
            removed.splice(removed.end(), keyedOrder_, it);
        }
        it = next;
    }
    for (auto it = fifoJobs_.begin(); it != fifoJobs_.end();) {
        auto next = std::next(it);
        if (it->owner == owner) removed.splice(removed.end(), fifoJobs_, it);
        it = next;
    }
    if (!removed.empty()) finishJobs(static_cast<int>(removed.size()));
}

void ThreadPool::waitIdle()
{
    // A fast path without the lock; the predicate is checked again under idleMutex_ before
    // sleeping.
    if (pending_.load() <= 0) return;
    std::unique_lock<std::mutex> lock(idleMutex_);
    idle_.wait(lock, [this] { return pending_.load() <= 0; });
}

void ThreadPool::stop()
{
    std::lock_guard<std::mutex> serial(stopMutex_);
    if (stopped_.load()) return;
    for (const auto& w : workers_) {
        // A worker calling stop would join itself and block forever, so a stop from inside a job
        // throws resource_deadlock_would_occur instead.
        if (w.get_id() == std::this_thread::get_id())
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                    "a worker cannot stop its own pool");
    }
    // The workers drain the queues before stopping_ is set, so stop without an earlier discard
    // runs every job already queued.
    waitIdle();
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // Set under queueMutex_, so a worker between its predicate check and its sleep in next_job
        // cannot miss the notify_all below.
        stopping_ = true;
    }
    workAvailable_.notify_all();
    for (auto& w : workers_) w.join();
    workers_.clear();
    // A stopped pool refuses jobs for good, so nobody waits on work that
    // would never run.
    accepting_ = false;
    stopped_ = true;
}

void ThreadPool::setAccepting(bool accepting)
{
    std::lock_guard<std::mutex> serial(stopMutex_);
    // Once the pool is stopped, accepting stays false whatever is asked.
    if (!stopped_.load()) accepting_.store(accepting);
}

std::optional<ThreadPool::Job> ThreadPool::next_job()
{
    std::unique_lock<std::mutex> lock(queueMutex_);
    // The predicate covers spurious wakeups; once stopping_ is set, the worker returns without
    // taking any queued job.
    workAvailable_.wait(lock, [this] { return !keyedOrder_.empty() || !fifoJobs_.empty() || stopping_.load(); });
    if (stopping_.load()) return std::nullopt;
    Job job;
    // Keyed jobs go first; an unkeyed job runs only while no keyed job is queued.
    if (!keyedOrder_.empty()) {
        auto& front = keyedOrder_.front();
        // Erasing the key as the job is taken lets a later submit with the same key queue a new
        // job while this one runs.
        keyedJobs_.erase(front.key);
        job = std::move(front.job);
        keyedOrder_.pop_front();
    } else {
        job = std::move(fifoJobs_.front().job);
        fifoJobs_.pop_front();
    }
    return job;
}

void ThreadPool::workerLoop()
{
    while (!stopping_.load()) {
        std::optional<Job> job = next_job();
        if (!job) break;
        (*job)();
        // Reset before finishJobs, so the job's captures are destroyed before waitIdle can return.
        job.reset();
        finishJobs(1);
    }
}

} // namespace tarnix
