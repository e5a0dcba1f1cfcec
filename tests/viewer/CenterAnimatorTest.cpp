// The animated re-centring on its worker thread.
#include "core/CenterAnimator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace viewer;

TEST(CenterAnimator, GlidesTheCentreToThePoint)
{
    OrbitCamera camera;
    camera.fit(10.0f);
    CenterAnimator animator(camera);
    animator.centerView(glm::vec3(2, -4, 6));
    animator.waitIdle();
    EXPECT_NEAR(glm::length(camera.centre() - glm::vec3(2, -4, 6)), 0.0f, 1e-4f);
    EXPECT_NEAR(glm::length(camera.eye() - camera.centre()), 10.0f, 1e-3f);
}

TEST(CenterAnimator, QuickPicksAddUp)
{
    OrbitCamera camera;
    camera.fit(10.0f);
    CenterAnimator animator(camera);
    // Both displacements are taken from the centre at the time of the call.
    animator.centerView(glm::vec3(1, 0, 0));
    animator.centerView(glm::vec3(1, 0, 0));
    animator.waitIdle();
    EXPECT_GT(camera.centre().x, 1.5f);
    EXPECT_LT(camera.centre().x, 2.0001f);
}

TEST(CenterAnimator, TheFrameKeepsReadingTheCameraDuringAMove)
{
    OrbitCamera camera;
    camera.fit(10.0f);
    CenterAnimator animator(camera);
    animator.centerView(glm::vec3(0, 3, 0));
    // The GUI thread's frames while the worker writes: every view matrix
    // seen is a whole one, and the centre only ever moves towards the point.
    float lastY = 0.0f;
    CameraInput input;
    for (int frame = 0; frame < 40; ++frame) {
        input.time = frame * 0.01;
        const glm::mat4 view = camera.update(input);
        EXPECT_TRUE(std::isfinite(view[3][0] + view[3][1] + view[3][2]));
        const float y = camera.centre().y;
        EXPECT_GE(y, lastY - 1e-6f);
        lastY = y;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    animator.waitIdle();
    EXPECT_NEAR(camera.centre().y, 3.0f, 1e-4f);
}
