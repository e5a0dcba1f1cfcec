// The animated re-centring on its worker thread.
#include "core/CenterAnimator.h"

#include <gtest/gtest.h>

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
