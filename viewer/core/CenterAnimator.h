#pragma once
// Glides the camera's centre to a picked point on a worker thread of its
// own: twenty steps ten milliseconds apart. Moves queue behind each other,
// each with the displacement taken when it was asked for, so two quick
// picks add up.
#include "core/OrbitCamera.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace viewer {

class CenterAnimator {
public:
    static constexpr int kSteps = 20;

    explicit CenterAnimator(OrbitCamera& camera);
    ~CenterAnimator();
    CenterAnimator(const CenterAnimator&) = delete;
    CenterAnimator& operator=(const CenterAnimator&) = delete;

    // Starts (or queues) the move of the centre to target.
    void centerView(const glm::vec3& target);
    // Blocks until every queued move has finished.
    void waitIdle();

private:
    void run();

    OrbitCamera& camera_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<glm::vec3> moves_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace viewer
