// The per-frame engine calls of the viewer and their arguments.
#include "ViewerFixture.h"

#include <cmath>

using viewertest::ViewerTest;

TEST_F(ViewerTest, ASettingChangeSendsTwoCamerasTheFirstTenPixelsNarrower)
{
    // The first frame is drawn and its calls cleared, so the counts below see only what follows
    // the setting change.
    frame();
    engine.clear();
    viewer->setXray(true);
    // setXray sends the opacity property at once, before any frame is drawn.
    EXPECT_EQ(engine.propertyOpacity.back(), 3);
    frame();
    // The frame after the change sends two cameras, the first 10 pixels narrower than the
    // 400-pixel view. Clearing and drawing again shows that the next frame is back to one camera.
    ASSERT_EQ(engine.setCameras.size(), 2u);
    EXPECT_EQ(engine.setCameras[0].viewportPixels, 390);
    EXPECT_EQ(engine.setCameras[1].viewportPixels, 400);
    engine.clear();
    frame();
    EXPECT_EQ(engine.setCameras.size(), 1u);
}

TEST_F(ViewerTest, FrameOrderIsCameraRenderCameraThenRender)
{
    // Clearing just before the frame leaves only that frame's calls, in the order they were made.
    engine.clear();
    frame();
    const std::vector<std::string> expected = {"setCamera", "setRenderCamera", "render"};
    EXPECT_EQ(engine.calls, expected);  // no cloud: no bounding box asked for
}

TEST_F(ViewerTest, AResizeChangesViewportAndProjectionInTheSameFrame)
{
    frame(400, 300);
    engine.clear();
    frame(300, 300);
    const auto& p = engine.setCameras.back().projection;
    // Equal first diagonal terms of a perspective projection mean an aspect ratio of 1. So the 300
    // by 300 size reached the projection in the same frame as the viewport.
    EXPECT_NEAR(p[5], p[0], 1e-12);
    EXPECT_EQ(engine.renderCameras.back().outputViewport, (std::array<int, 4>{0, 0, 300, 300}));
    EXPECT_EQ(engine.setCameras.back().viewportPixels, 300);
}

TEST_F(ViewerTest, SuperSamplingDoublesTheRenderSizeAndThePick)
{
    // Two presses 250 ms apart at nearly one spot make a double click. The pick uses the second
    // press, doubled from (52, 61) to (104, 122), in the 800 by 600 render viewport, which is
    // twice the 400 by 300 output.
    viewer->openLocalFile("/data/scan.qrn");
    viewer->setSuperSample(true);
    viewer->viewMouseButton(0, false, 50, 60, 1.0f, 1000);
    viewer->viewMouseButton(0, false, 52, 61, 1.0f, 1250);
    engine.clear();
    frame();
    EXPECT_EQ(engine.renderCameras.back().renderViewport, (std::array<int, 4>{0, 0, 800, 600}));
    EXPECT_EQ(engine.renderCameras.back().outputViewport, (std::array<int, 4>{0, 0, 400, 300}));
    ASSERT_EQ(engine.picks.size(), 1u);
    EXPECT_EQ(engine.picks[0].x, 104);
    EXPECT_EQ(engine.picks[0].y, 122);
    EXPECT_EQ(engine.picks[0].viewport, (std::array<int, 4>{0, 0, 800, 600}));
    engine.clear();
    viewer->setSuperSample(false);
    frame();
    EXPECT_EQ(engine.renderCameras.back().renderViewport, (std::array<int, 4>{0, 0, 400, 300}));
    // Turning super sampling off changes only the render size; no point cloud properties are sent
    // again.
    EXPECT_EQ(engine.count("setPointCloudProperties"), 0);
}

TEST_F(ViewerTest, ADoubleClickWithoutACloudPicksNothing)
{
    viewer->viewMouseButton(0, false, 50, 60, 1.0f, 1000);
    viewer->viewMouseButton(0, false, 50, 60, 1.0f, 1100);
    frame();
    // With no cloud open, the double click leads to no findClosestPoint call.
    EXPECT_EQ(engine.count("findClosestPoint"), 0);
}

TEST_F(ViewerTest, APickGlidesTheCameraThereOrMovesTheClipBoxWithShift)
{
    viewer->openLocalFile("scan.qrn");
    engine.pickResult = 7;
    engine.pickedPoint = {1, 2, 3};
    viewer->viewMouseButton(0, false, 10, 10, 1.0f, 1000);
    viewer->viewMouseButton(0, false, 10, 10, 1.0f, 1100);
    frame();
    // waitIdle lets the camera's glide finish before its centre is read.
    viewer->animator().waitIdle();
    EXPECT_NEAR(glm::length(viewer->camera().centre() - glm::vec3(1, 2, 3)), 0.0f, 1e-4f);

    viewer->setClipBox(true);
    viewer->shiftKey(true);
    engine.pickedPoint = {4, 5, 6};
    // Times far from the first pair keep these presses from joining the earlier clicks. With the
    // clip box on and Shift held, the pick moves the clip centre instead of the camera.
    viewer->viewMouseButton(0, false, 10, 10, 1.0f, 5000);
    viewer->viewMouseButton(0, false, 10, 10, 1.0f, 5100);
    frame();
    EXPECT_EQ(viewer->settings().clipCentre, (std::array<float, 3>{4, 5, 6}));
    EXPECT_EQ(engine.clipMode, 1);
}

TEST_F(ViewerTest, ShiftIsHeldOnlyWithTheClipBoxOn)
{
    viewer->shiftKey(true);
    // Shift counts only while the clip box is on. The frame sends clip mode 1 while Shift is held
    // and 2 once it is released, and no clip box at all when the box is off.
    EXPECT_FALSE(viewer->shiftHeld());
    viewer->setClipBox(true);
    viewer->shiftKey(true);
    EXPECT_TRUE(viewer->shiftHeld());
    frame();
    EXPECT_EQ(engine.clipMode, 1);
    viewer->shiftKey(false);
    EXPECT_FALSE(viewer->shiftHeld());
    frame();
    EXPECT_EQ(engine.clipMode, 2);
    viewer->setClipBox(false);
    engine.clear();
    frame();
    EXPECT_EQ(engine.clipBoxes, 0);
}

TEST_F(ViewerTest, ResetViewFitsTheCloudAndPlacesItAtTheOrigin)
{
    engine.box = {10, 20, 30, 16, 26, 36};
    viewer->openLocalFile("scan.qrn");
    ASSERT_FALSE(engine.placements.empty());
    // The box 10..16, 20..26, 30..36 has centre (13, 23, 33), and elements 12 to 14 of the
    // placement hold its negation, moving that centre to the origin. A box 6 wide on each side
    // gives radius 12, and maxDistance is four times the radius.
    EXPECT_DOUBLE_EQ(engine.placements.back()[12], -13);
    EXPECT_DOUBLE_EQ(engine.placements.back()[13], -23);
    EXPECT_DOUBLE_EQ(engine.placements.back()[14], -33);
    EXPECT_FLOAT_EQ(viewer->camera().radius(), 12.0f);
    EXPECT_FLOAT_EQ(viewer->camera().maxDistance(), 48.0f);
}

TEST_F(ViewerTest, WithoutACloudTheViewFitsTen)
{
    // With no cloud the radius is 10, maxDistance is again four times the radius, and the first
    // frame gives a far distance of 100.
    EXPECT_FLOAT_EQ(viewer->camera().radius(), 10.0f);
    EXPECT_FLOAT_EQ(viewer->camera().maxDistance(), 40.0f);
    EXPECT_FLOAT_EQ(viewer->camera().minDistance(), 0.1f);
    frame();
    EXPECT_NEAR(viewer->farDistance(), 100.0, 1e-3);
}

TEST_F(ViewerTest, SlidersSetTheirSettingNeverBelowOne)
{
    // Slider 0 at 0 of 200 gives quality 1, not 0. Slider 1 at 0.25 of 10 gives point size 2.5 but
    // the label "2". Slider 2 at 1.0 of 10 gives 10.
    EXPECT_EQ(viewer->moveSlider(0, 0.0f, 200.0f), "1");
    EXPECT_EQ(viewer->settings().quality, 1);
    EXPECT_EQ(viewer->moveSlider(1, 0.25f, 10.0f), "2");
    EXPECT_FLOAT_EQ(viewer->settings().pointSize, 2.5f);
    EXPECT_EQ(viewer->moveSlider(2, 1.0f, 10.0f), "10");
    EXPECT_FLOAT_EQ(viewer->settings().pointRatio, 10.0f);
}
