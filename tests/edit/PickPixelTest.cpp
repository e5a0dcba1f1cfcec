// Picking through a frame drawn for real: the depth pick finds the drawn
// square under the cursor and the search returns its point; an empty part
// of the window returns -1.
#include "RenderFixtures.h"

#include <glm/gtc/type_ptr.hpp>

using namespace qrntest;

namespace {

class PickPixels : public RenderTest {
protected:
    int pick(int x, int y, double result[4], uint8_t attributes[5])
    {
        const glm::dmat4 v = view.viewMatrix(), p = view.projection();
        const int viewport[4] = {0, 0, view.width, view.height};
        result[3] = 2147483647.0;
        return findClosestPoint(glm::value_ptr(v), glm::value_ptr(p), viewport, x, y, result, attributes);
    }
};

} // namespace

TEST_F(PickPixels, PicksTheDrawnPointUnderTheCursor)
{
    const int first = open(squareCloud(64, {10, 10, 10}, 1, 1, 0.25, 0.0, 0.1));  // off to the corner
    const int id = open(squareCloud(64, {200, 100, 50}, 77, 2));
    ASSERT_NE(first, id);
    renderView(view);
    const PixelRect rect = project(view, 0.25, 0.75, 0.5);
    const int cx = (rect.x0 + rect.x1) / 2, cy = (rect.y0 + rect.y1) / 2;

    double result[4];
    uint8_t attributes[5] = {};
    ASSERT_EQ(pick(cx, cy, result, attributes), id);
    // Within a pixel or so of where the ray meets the square.
    const double pixel = 2.5 * 2 * std::tan(glm::radians(view.fovDegrees / 2)) / view.height;
    EXPECT_NEAR(result[2], 0.5, 1e-3);
    EXPECT_LT(std::abs(result[0] - 0.5), 2 * pixel + 1.0 / 128);
    EXPECT_LT(std::abs(result[1] - 0.5), 2 * pixel + 1.0 / 128);
    EXPECT_NEAR(result[3], 2.5, 0.2);  // the square lies 2.5 in front of the eye
    const uint8_t expected[5] = {200, 100, 50, 77, 2};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(attributes[k], expected[k]) << k;

    // The empty corner of the window: nothing drawn there.
    result[0] = -7;
    EXPECT_EQ(pick(view.width - 2, 2, result, attributes), -1);
    EXPECT_EQ(result[0], -7);
}
