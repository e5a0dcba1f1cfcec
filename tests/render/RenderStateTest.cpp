// The render-state setters and the clip box's point and sphere tests.
#include "RenderFixtures.h"

#include "api/Engine.h"
#include "render/ClipBox.h"
#include "render/RenderState.h"

#include <random>
#include <shared_mutex>

using namespace qrntest;

namespace {

// Unlike RenderTest, it asks for no GL context, since these tests only call setters and read the
// records back.
class RenderStateSetters : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // Without this reset, values set by earlier tests would leak into the shared record these
        // checks read.
        tarnix::renderState().update([](tarnix::RenderState& s) { s = tarnix::RenderState{}; });
    }
    // Holds the registry's shared lock only for the lookup and dereferences what find returns, so
    // callers pass only ids they have opened.
    tarnix::PointCloud& cloud(int id)
    {
        auto& e = tarnix::engine();
        std::shared_lock<tarnix::platform::RwLock> lock(e.registryLock);
        return *e.find(id);
    }
};

TEST_F(RenderStateSetters, PropertiesReachTheirCloudOnly)
{
    TestCloud square = squareCloud(4);
    const int id = openCloud(square);
    // Set first, so the last check shows that the property call leaves this flag as it was.
    setHideSelectedPoints(id, 1);
    // As the checks below read them: 55 is detail, 3 point size, 6 ratio, 2 rgb and true
    // smoothing; of the next five, the third is blue and the fifth contrast; then come opacity 2,
    // range 7, white point 9, resolution 10, splat mode false, and master alpha 0.4 last.
    setPointCloudProperties(id, 55, 3, 6, 2, true, 1, 2, 3, 4, 5, 2, true, true, 7, 8, 9, 10, false, 0.1f, 0.2f, 0.3f,
                            0.4f);
    const tarnix::RenderProperties p = cloud(id).settings().properties;
    EXPECT_EQ(p.detailPercent, 55);
    EXPECT_EQ(p.pointSize, 3);
    EXPECT_EQ(p.pointRatio, 6);
    EXPECT_EQ(p.rgb, 2);
    EXPECT_TRUE(p.smoothing);
    EXPECT_EQ(p.blue, 3);
    EXPECT_EQ(p.contrast, 5);
    EXPECT_EQ(p.opacity, 2);
    EXPECT_TRUE(p.useLasColours && p.clipExempt);
    EXPECT_EQ(p.range, 7);
    EXPECT_EQ(p.whitePoint, 9);
    EXPECT_EQ(p.resolution, 10);
    EXPECT_FALSE(p.splatMode);
    EXPECT_EQ(p.masterAlpha, 0.4f);
    EXPECT_TRUE(p.hideSelectedPoints);  // kept

    // No cloud has id + 7, and detailPercent staying 55 shows that the call touched no other
    // cloud.
    setPointCloudProperties(id + 7, 1, 1, 1, 1, false, 0, 0, 0, 0, 0, 0, false, false, 1, 1, 1, 1, true, 0, 0, 0, 0);
    EXPECT_EQ(cloud(id).settings().properties.detailPercent, 55);

    const double place[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    setPointCloudPosition(id, place);
    setScale(id, 2);
    setMask(id, 0x100);  // only the low byte counts
    EXPECT_FALSE(cloud(id).settings().masked);
    setMask(id, 3);
    EXPECT_TRUE(cloud(id).settings().masked);
    // Worked: scale 2 takes (1, 0, 0) to (2, 0, 0); the column-major placement turns x into y,
    // giving (0, 2, 0), then adds (5, 6, 7) for (5, 8, 7), so scaling comes before placement.
    const glm::dvec4 corner = cloud(id).worldTransform() * glm::dvec4(1, 0, 0, 1);
    EXPECT_EQ(corner, glm::dvec4(5, 8, 7, 1));
}

TEST_F(RenderStateSetters, RecordsOfTheSelectionAndTheClassTable)
{
    const uint8_t reference[5] = {10, 20, 30, 40, 50};
    // The expected tolerances are the arguments times five: 2 gives 10 and 3 gives 15.
    activateMatch(true, false, reference, 2, 3);
    auto s = tarnix::renderState().snapshot();
    EXPECT_EQ(s.match.colourTolerance, 10);
    EXPECT_EQ(s.match.intensityTolerance, 15);
    // near repeats reference bytes 1 to 3 and differs only in its fourth byte, which goes
    // unchecked while intensity matching is off; far changes those colour bytes.
    const uint8_t near[4] = {20, 30, 40, 200}, far[4] = {21, 20, 30, 40};
    EXPECT_TRUE(s.match.accepts(near));
    EXPECT_FALSE(s.match.accepts(far));
    const uint8_t other[5] = {1, 1, 1, 1, 1};
    activateMatch(false, false, other, 9, 9);  // off; reference and tolerances kept
    s = tarnix::renderState().snapshot();
    EXPECT_FALSE(s.match.matchColour || s.match.matchIntensity);
    EXPECT_EQ(s.match.reference[3], 40);
    EXPECT_EQ(s.match.colourTolerance, 10);

    // The table has four bytes per class for 256 classes, with class 9 at byte 36; a first byte of
    // 255 reads back as 1.0, and a nonzero fourth byte, set below, hides the class.
    uint8_t table[1024] = {};
    table[4 * 9] = 255;
    setLasClassifications(table);
    s = tarnix::renderState().snapshot();
    EXPECT_FALSE(s.classes.anyHidden);
    EXPECT_EQ(s.classes.lasColours[9], glm::vec4(1, 0, 0, 0));
    table[4 * 9 + 3] = 1;
    setLasClassifications(table);
    EXPECT_TRUE(tarnix::renderState().snapshot().classes.hidden(9));

    const uint8_t tint[3] = {1, 2, 3};
    // Arms the editor in mode 0; the luminance call then switches the same record to mode 2,
    // storing -3 for the argument -7.
    activateColourProcess(tint, 40, 60);
    s = tarnix::renderState().snapshot();
    EXPECT_TRUE(s.editor.armed);
    EXPECT_EQ(s.editor.mode, 0);
    EXPECT_EQ(s.editor.tint[2], 3);
    EXPECT_EQ(s.editor.blend, 60);
    activateLuminanceProcess(-7, false);
    s = tarnix::renderState().snapshot();
    EXPECT_EQ(s.editor.mode, 2);
    EXPECT_EQ(s.editor.amount, -3);
}

TEST_F(RenderStateSetters, CamerasAndReprojection)
{
    const glm::dmat4 view = glm::lookAt(glm::dvec3(1, 2, 3), glm::dvec3(0), glm::dvec3(0, 0, 1));
    const glm::dmat4 proj = glm::perspective(1.0, 1.5, 0.5, 50.0);
    const int render[4] = {0, 0, 300, 200}, output[4] = {10, 20, 150, 100};
    const float light[3] = {0, 0, -1};
    setRenderCamera(2, glm::value_ptr(view), glm::value_ptr(proj), render, output, 1, light, false);
    auto s = tarnix::renderState().snapshot();
    EXPECT_TRUE(s.cameraSet);
    EXPECT_EQ(s.camera.window, 2);
    EXPECT_EQ(s.camera.outputViewport[1], 20);
    EXPECT_EQ(s.camera.projection, proj);
    EXPECT_FALSE(s.reprojection.on);

    const glm::dmat4 hostView = glm::lookAt(glm::dvec3(4, 4, 4), glm::dvec3(0), glm::dvec3(0, 0, 1));
    setSolidWorksProjectionMatrix(glm::value_ptr(hostView), glm::value_ptr(proj));
    s = tarnix::renderState().snapshot();
    EXPECT_TRUE(s.reprojection.on);
    // The product is the identity, so inverseSplatVP inverts the render camera's proj * view, not
    // the host pair; float matrices explain the 1e-4 tolerance.
    const glm::mat4 identity = s.reprojection.inverseSplatVP * glm::mat4(proj * view);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(identity[c][r], c == r ? 1 : 0, 1e-4);
    // Stays on for later cameras.
    setRenderCamera(0, glm::value_ptr(view), glm::value_ptr(proj), render, output, 0, light, false);
    EXPECT_TRUE(tarnix::renderState().snapshot().reprojection.on);

    // Null pointers are refused.
    setRenderCamera(5, nullptr, glm::value_ptr(proj), render, output, 0, light, false);
    // The window is still 0 from the previous call, not 5, so the null view matrix left the camera
    // unchanged.
    EXPECT_EQ(tarnix::renderState().snapshot().camera.window, 0);
}

// A box 0 .. 1 on every axis, planes as outward normal then a point.
const double kUnitBox[36] = {-1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 1, 0, -1, 0, 0, 0, 0,
                             0,  1, 0, 1, 1, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 1, 1, 1};

// expected is classifySphere's answer: 2 for wholly inside, 1 for crossing a face and 0 for wholly
// outside, as the cases show.
struct SphereCase {
    glm::dvec3 centre;
    double radius;
    int expected;
};

TEST(ClipBoxTests, PointsAndSpheresAgainstTheBox)
{
    tarnix::ClipBox box;
    const float colour[4] = {1, 2, 3, 4};
    box.activate(kUnitBox, colour, 2);
    tarnix::ClipBoxState s = box.snapshot();
    EXPECT_TRUE(s.active);
    EXPECT_EQ(s.mode, 2);
    EXPECT_TRUE(s.pointInside({0.5, 0.5, 0.5}));
    EXPECT_FALSE(s.pointInside({1.5, 0.5, 0.5}));
    const SphereCase cases[] = {
        {{0.5, 0.5, 0.5}, 0.1, 2}, {{0.5, 0.5, 0.5}, 0.6, 1}, {{0.95, 0.5, 0.5}, 0.1, 1}, {{3, 0.5, 0.5}, 0.5, 0},
    };
    for (const SphereCase& c : cases) EXPECT_EQ(s.classifySphere(c.centre, c.radius), c.expected);
    // Through a transform: cloud coordinates doubled into the world.
    s.transform = glm::scale(glm::dmat4(1.0), glm::dvec3(2.0));
    EXPECT_TRUE(s.pointInside({0.4, 0.4, 0.4}));
    EXPECT_FALSE(s.pointInside({0.6, 0.4, 0.4}));
    EXPECT_EQ(s.classifySphere({0.25, 0.25, 0.25}, 0.2), 2);
    EXPECT_EQ(s.classifySphere({0.25, 0.25, 0.25}, 0.3), 1);

    // endFrame clears the activation unless holdForSelection(true) holds it; once the hold is
    // released, the next endFrame clears it.
    box.endFrame();
    EXPECT_FALSE(box.snapshot().active);
    box.activate(kUnitBox, colour, 0);
    box.holdForSelection(true);
    box.endFrame();
    EXPECT_TRUE(box.snapshot().active);
    box.holdForSelection(false);
    box.endFrame();
    EXPECT_FALSE(box.snapshot().active);
}

TEST(ClipBoxTests, LocalPlanesAgreeWithThePointTest)
{
    tarnix::ClipBox box;
    const float colour[4] = {};
    box.activate(kUnitBox, colour, 0);
    tarnix::ClipBoxState s = box.snapshot();
    const glm::dmat4 local = glm::translate(glm::rotate(glm::dmat4(1.0), 0.7, glm::dvec3(0, 0, 1)),
                                            glm::dvec3(0.2, -0.1, 0.3)) *
                             glm::scale(glm::dmat4(1.0), glm::dvec3(0.5));
    s.transform = local;
    glm::vec4 planes[6];
    // The planes come back in cloud coordinates as floats; a point counts as inside when its dot
    // product with all six is positive.
    s.localPlanes(local, planes);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 3.0);
    int inside = 0;
    for (int i = 0; i < 2000; ++i) {
        const glm::dvec3 p(u(rng), u(rng), u(rng));
        bool in = true;
        for (const glm::vec4& plane : planes) in = in && glm::dot(glm::dvec4(p, 1.0), glm::dvec4(plane)) > 1e-9;
        // Points within 1e-5 of planes[1] are skipped, since there the float planes and the double
        // test may fall on different sides.
        const double world = glm::dot(glm::dvec4(p, 1.0), glm::dvec4(planes[1]));
        if (std::abs(world) < 1e-5) continue;
        EXPECT_EQ(in, s.pointInside(p)) << p.x << " " << p.y << " " << p.z;
        inside += in ? 1 : 0;
    }
    // Some samples must land inside, so agreement is not shown on outside points alone.
    EXPECT_GT(inside, 20);
}

} // namespace
