/*
 * A single worker thread, started in the constructor, takes queued displacements one at a time. It
 * splits each into kSteps equal steps and applies them to the camera 10 ms apart with the mutex
 * released, so centerView can queue more moves meanwhile. waitIdle returns once the queue is empty
 * and no move is in progress.
 */
#include "core/CenterAnimator.h"

#include <chrono>

namespace viewer {

// worker_ is the last member declared, so the mutex, queue and flags exist before run() starts.
CenterAnimator::CenterAnimator(OrbitCamera& camera) : camera_(camera), worker_([this] { run(); }) {}

CenterAnimator::~CenterAnimator()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Pending moves are dropped, so join waits only for the move already in progress.
        moves_.clear();
    }
    wake_.notify_all();
    worker_.join();
}

void CenterAnimator::centerView(const glm::vec3& target)
{
    const glm::vec3 displacement = target - camera_.centre();
    {
        std::lock_guard lock(mutex_);
        moves_.push_back(displacement);
    }
    wake_.notify_one();
}

void CenterAnimator::waitIdle()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return moves_.empty() && !busy_; });
}

void CenterAnimator::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !moves_.empty(); });
        if (stopping_) break;
        const glm::vec3 step = moves_.front() / static_cast<float>(kSteps);
        moves_.pop_front();
        busy_ = true;
        lock.unlock();
        for (int i = 0; i < kSteps; ++i) {
            const auto begun = std::chrono::steady_clock::now();
            camera_.moveCentre(step);
            std::this_thread::sleep_until(begun + std::chrono::milliseconds(10));
        }
        lock.lock();
        busy_ = false;
        if (moves_.empty()) idle_.notify_all();
    }
    busy_ = false;
    idle_.notify_all();
}

} // namespace viewer
