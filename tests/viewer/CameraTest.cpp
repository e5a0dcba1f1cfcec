// The orbit camera's input rules: drags, wheel, keys, limits and fitting.
#include "core/OrbitCamera.h"

#include <gtest/gtest.h>

#include <cmath>

using viewer::CameraInput;
using viewer::OrbitCamera;

namespace {

// Builds one frame of input: the time, the cursor and the two buttons, with all other fields left
// at their defaults.
CameraInput at(double time, double x, double y, bool left = false, bool right = false)
{
    CameraInput in;
    in.time = time;
    in.x = x;
    in.y = y;
    in.left = left;
    in.right = right;
    return in;
}

} // namespace

TEST(OrbitCamera, FirstFrameOfAPressMovesNothing)
{
    OrbitCamera camera;
    camera.fit(10.0f);
    camera.update(at(0.0, 0, 0));
    const float azimuth = camera.azimuth();
    const glm::vec3 eye = camera.eye();
    // The cursor jumps 500 and 400 pixels since the last frame, yet the press must not turn the
    // view.
    camera.update(at(0.1, 500, 400, true));  // far from the last cursor
    EXPECT_FLOAT_EQ(camera.azimuth(), azimuth);
    EXPECT_EQ(camera.eye(), eye);
}

TEST(OrbitCamera, HorizontalDragTurnsAzimuthAndVerticalDragStopsAtTheLimit)
{
    OrbitCamera camera;
    camera.fit(10.0f);
    const float azimuth = camera.azimuth();
    camera.update(at(0.0, 100, 100, true));
    camera.update(at(0.1, 200, 100, true));
    // A drag of 100 pixels to the right changes azimuth by -0.35, that is -0.0035 radians per
    // pixel.
    EXPECT_NEAR(camera.azimuth() - azimuth, -0.35f, 1e-5f);
    // A drag far past the pole clamps elevation to 0.001 short of a right angle, in either
    // direction.
    camera.update(at(0.2, 200, 100000, true));
    EXPECT_NEAR(camera.elevation(), OrbitCamera::kPi / 2 - 0.001f, 1e-6f);
    camera.update(at(0.3, 200, -200000, true));
    EXPECT_NEAR(camera.elevation(), -(OrbitCamera::kPi / 2 - 0.001f), 1e-6f);
}

TEST(OrbitCamera, AzimuthPastAFullTurnWraps)
{
    OrbitCamera camera;
    camera.fit(10.0f);
    camera.setOrbit(0.0f, 6.2f, 10.0f);
    camera.update(at(0.0, 100, 0, true));
    // 6.2 - (x delta * -0.0035) = 6.29
    camera.update(at(0.1, 100 - 0.09 / 0.0035, 0, true));
    const float limit = 2 * OrbitCamera::kPi - 0.001f;
    EXPECT_NEAR(camera.azimuth(), limit - 6.29f, 1e-4f);
    EXPECT_LT(camera.azimuth(), 0.0f);
}

TEST(OrbitCamera, WheelStepGrowsWithTheRadius)
{
    struct Case { float radius; float factor; };
    for (const Case c : {Case{0.5f, 0.1f}, Case{50.0f, 5.0f}}) {
        OrbitCamera camera;
        camera.fit(100.0f);
        camera.setOrbit(0.3f, 1.0f, c.radius);
        camera.update(at(0.0, 0, 0));
        // The scroll is applied only in the next update; the expected steps are 0.1 at radius 0.5
        // and 5 at radius 50.
        camera.scroll(1.5);
        camera.update(at(0.1, 0, 0));
        EXPECT_NEAR(camera.radius(), c.radius - c.factor, 1e-5f) << c.radius;
    }
}

TEST(OrbitCamera, ZoomingInPastTheLimitPushesTheCentreAhead)
{
    OrbitCamera camera;
    camera.fit(10.0f);
    camera.setOrbit(0.0f, 0.0f, 0.2f);
    camera.update(at(0.0, 0, 0));
    const glm::vec3 centre = camera.centre();
    for (int i = 1; i <= 2; ++i) {
        // Two large scrolls: the radius stops at the 0.1 minimum, and each update instead moves
        // the centre 0.1 ahead.
        camera.scroll(30.0);
        camera.update(at(0.1 * i, 0, 0));
    }
    EXPECT_FLOAT_EQ(camera.radius(), 0.1f);
    // Looking along -x from an eye on +x: the centre moves 0.1 per update.
    EXPECT_NEAR(glm::length(camera.centre() - centre), 0.2f, 1e-5f);
    // An update with no new scroll must not move the centre any further.
    camera.update(at(0.3, 0, 0));
    EXPECT_NEAR(glm::length(camera.centre() - centre), 0.2f, 1e-5f);
}

TEST(OrbitCamera, FitGivesTheDefaultLimitsAndAngles)
{
    OrbitCamera camera;
    camera.fit(10.0f);
    EXPECT_FLOAT_EQ(camera.radius(), 10.0f);
    // After fit, the far limit is four times the fitted radius, and the eye sits at that radius
    // from the centre.
    EXPECT_FLOAT_EQ(camera.maxDistance(), 40.0f);
    EXPECT_FLOAT_EQ(camera.minDistance(), 0.1f);
    EXPECT_FLOAT_EQ(camera.elevation(), 0.43633249f);
    EXPECT_FLOAT_EQ(camera.azimuth(), 2.1816626f);
    EXPECT_NEAR(glm::length(camera.eye() - camera.centre()), 10.0f, 1e-4f);
}

TEST(OrbitCamera, RightDragPansAFixedStepPerPixel)
{
    OrbitCamera camera;
    camera.fit(10.0f);
    camera.update(at(0.0, 0, 0, false, true));
    camera.update(at(0.1, 0, 100, false, true));
    // Dragging 100 pixels down with the right button raises the centre by 100 × 0.0035 × 5 = 1.75,
    // however far the camera is.
    EXPECT_NEAR(camera.centre().z, 100 * 0.0035f * 5, 1e-5f);
}

TEST(OrbitCamera, KeysMoveThreeUnitsASecondAndShiftFiveTimesThat)
{
    for (const bool shift : {false, true}) {
        OrbitCamera camera;
        camera.fit(10.0f);
        camera.update(at(0.0, 0, 0));
        CameraInput in = at(0.5, 0, 0);
        in.w = true;
        in.leftShift = shift;
        const glm::vec3 before = camera.centre();
        camera.update(in);
        // W held for 0.5 s moves the centre 1.5 at 3 units a second, or 7.5 with left shift.
        EXPECT_NEAR(glm::length(camera.centre() - before), 1.5f * (shift ? 5 : 1), 1e-4f);
    }
}

TEST(OrbitCamera, FirstPersonWheelLiftsTheCamera)
{
    OrbitCamera camera;
    camera.fit(10.0f);
    camera.setFirstPerson(true);
    camera.update(at(0.0, 0, 0));
    const glm::vec3 eye = camera.eye();
    camera.scroll(3.0);
    camera.update(at(0.1, 0, 0));
    // A scroll of 3 in first person lifts the eye by 0.2 and leaves the orbit radius at 10.
    EXPECT_NEAR(camera.eye().z - eye.z, 0.1f * 2.0f, 1e-5f);
    EXPECT_FLOAT_EQ(camera.radius(), 10.0f);
}
