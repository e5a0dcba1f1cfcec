// Far distance, projection, clip planes and the placement of a cloud.
#include "core/FrameMath.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace viewer;

// With an all-zero box and the camera 10 from its target, the result is 100, ten times the camera
// distance; the box from 0 to 3 on each axis adds 6 to that distance first, giving 160.
TEST(FrameMath, FarDistanceIsTenTimesTheCameraDistanceWithoutACloud)
{
    const double empty[6] = {};
    EXPECT_NEAR(farDistance(glm::vec3(0, 0, 10), glm::vec3(0), empty), 100.0, 1e-9);
    const double box[6] = {0, 0, 0, 3, 3, 3};
    EXPECT_NEAR(farDistance(glm::vec3(0, 0, 10), glm::vec3(0), box), (10 + 6) * 10.0, 1e-9);
}

TEST(FrameMath, ProjectionFollowsTheAspect)
{
    const auto p = projectionMatrix(1200, 900, 0.1, 100.0);
    // Pi passes through float before the angle is formed, so the expected value carries float
    // rounding; EXPECT_DOUBLE_EQ tolerates only a few ulps, not the gap between float and double
    // pi.
    const double f = 1.0 / std::tan(60.0 * static_cast<double>(3.1415927f) / 180.0 * 0.5);
    EXPECT_DOUBLE_EQ(p[0], f);
    // The horizontal scale stays f, and the vertical one grows with width/height: 1200/900 gives
    // f*4/3.
    EXPECT_DOUBLE_EQ(p[5], f * 1200 / 900);
    EXPECT_DOUBLE_EQ(p[11], -1.0);
    // Depth terms for near 0.1 and far 100: -(far+near)/(far-near) and -2*far*near/(far-near),
    // with -1 in slot 11 for the perspective divide.
    EXPECT_DOUBLE_EQ(p[10], -(100.1) / 99.9);
    EXPECT_DOUBLE_EQ(p[14], -2.0 * 100 * 0.1 / 99.9);
    EXPECT_DOUBLE_EQ(p[15], 0.0);
    // A portrait window of 600x900 scales y by f*2/3 while x still keeps f.
    EXPECT_DOUBLE_EQ(projectionMatrix(600, 900, 0.1, 100.0)[5], f * 600 / 900);
}

TEST(FrameMath, ClipPlanesSurroundTheBox)
{
    const auto p = clipPlanes({1, 2, 3}, {10, 20, 30});
    // Six planes of six values each: a unit axis direction, then a vector along that axis whose
    // component is first plus second argument for positive directions (1+10=11) and first minus
    // second for negative ones (1-10=-9).
    const double expected[36] = {1, 0, 0, 11, 0, 0,  0, 1, 0, 0, 22, 0,  0, 0, 1, 0, 0, 33,
                                 -1, 0, 0, -9, 0, 0, 0, -1, 0, 0, -18, 0, 0, 0, -1, 0, 0, -27};
    for (int i = 0; i < 36; ++i) EXPECT_DOUBLE_EQ(p[i], expected[i]) << i;
}

TEST(FrameMath, FitSizeOfAnEmptyBoxIsTen)
{
    const double empty[6] = {};
    // The all-zero box falls back to 10; the box with extents 3, 6 and 9 is expected to give 12.
    EXPECT_FLOAT_EQ(fitSize(empty), 10.0f);
    const double box[6] = {0, 0, 0, 3, 6, 9};
    EXPECT_FLOAT_EQ(fitSize(box), 12.0f);
}

TEST(FrameMath, GeocentricCloudsAreTurnedUpright)
{
    struct Case { double distance; bool rotated; };
    // At 7,000,000 from the origin the cloud is turned so its radial direction becomes +z; at
    // 6,000,000 it is only moved, so the threshold lies between the two.
    for (const Case c : {Case{7000000.0, true}, Case{6000000.0, false}}) {
        const glm::dvec3 centre = glm::normalize(glm::dvec3(1, 2, 0.5)) * c.distance;
        const double box[6] = {centre.x - 5, centre.y - 5, centre.z - 5, centre.x + 5, centre.y + 5, centre.z + 5};
        const auto m = cloudPlacement(box);
        glm::dmat4 model;
        // The sixteen values are read column by column: i/4 picks the column and i%4 the row.
        for (int i = 0; i < 16; ++i) model[i / 4][i % 4] = m[i];
        const glm::dvec3 moved(model * glm::dvec4(centre, 1.0));
        // The centre must land at the origin; 1e-3 leaves room for double rounding at coordinates
        // of millions.
        EXPECT_NEAR(glm::length(moved), 0.0, 1e-3) << c.distance;
        // A w of 0 transforms a direction, so the translation drops out and only the rotation
        // shows.
        const glm::dvec3 radial(model * glm::dvec4(glm::normalize(centre), 0.0));
        if (c.rotated)
            EXPECT_NEAR(radial.z, 1.0, 1e-9);
        else
            EXPECT_NEAR(glm::length(radial - glm::normalize(centre)), 0.0, 1e-12);
    }
}
