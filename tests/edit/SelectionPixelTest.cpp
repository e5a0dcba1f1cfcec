// Selected points drawn for real: a box selection over the left half of a
// square of points tints that half and, on request, hides it; the points a
// window shows are read back from the packed records.
#include "RenderFixtures.h"

#include <cmath>

using namespace qrntest;

namespace {

class SelectionPixels : public RenderTest {};

// Pixels of the left and right halves of the square that differ from `left`
// and `right` (a margin from the square's edges and its middle).
std::pair<size_t, size_t> wrongHalves(const Image& image, const PixelRect& r, const uint8_t left[3],
                                      const uint8_t right[3])
{
    const int middle = (r.x0 + r.x1) / 2;
    size_t wrongLeft = 0, wrongRight = 0;
    for (int y = r.y0 + 2; y <= r.y1 - 2; ++y)
        for (int x = r.x0 + 2; x <= r.x1 - 2; ++x) {
            if (x < middle - 2) wrongLeft += image.same(x, y, left, 1) ? 0 : 1;
            if (x > middle + 2) wrongRight += image.same(x, y, right, 1) ? 0 : 1;
        }
    return {wrongLeft, wrongRight};
}

} // namespace

TEST_F(SelectionPixels, SelectedHalfIsTintedThenHidden)
{
    const int id = open(squareCloud(64, {200, 100, 50}));
    prepareView(view);
    // The box x 0 .. 0.5 over the whole square in y and z.
    const double box[15] = {0.25, 0.5, 0.5, 1, 0, 0, 0.25, 0, 1, 0, 1, 0, 0, 1, 1};
    selectPointsByVolume(box, 15, false, false);
    ASSERT_EQ(getSelectedPointsCount(), 64 * 32);

    const PixelRect rect = project(view, 0.25, 0.75, 0.5);
    const uint8_t plain[3] = {200, 100, 50};
    // Selected points are drawn half way to (0.3, 1.0, 0.3).
    const uint8_t tinted[3] = {uint8_t(std::lround((200 / 255.0 + 0.3) / 2 * 255)),
                               uint8_t(std::lround((100 / 255.0 + 1.0) / 2 * 255)),
                               uint8_t(std::lround((50 / 255.0 + 0.3) / 2 * 255))};
    auto wrong = wrongHalves(renderView(view), rect, tinted, plain);
    EXPECT_EQ(wrong.first, 0u);
    EXPECT_EQ(wrong.second, 0u);

    setHideSelectedPoints(id, 1);
    wrong = wrongHalves(renderView(view), rect, view.background, plain);
    EXPECT_EQ(wrong.first, 0u);
    EXPECT_EQ(wrong.second, 0u);

    // Cleared: the whole square plain again, hidden or not.
    clearSelectedPoints();
    wrong = wrongHalves(renderView(view), rect, plain, plain);
    EXPECT_EQ(wrong.first, 0u);
    EXPECT_EQ(wrong.second, 0u);

    // Window 0 shows the node's packed records.
    ASSERT_EQ(getWindowPointCount(0), 64u * 64u);
    EXPECT_EQ(getWindowPointCount(5), 0u);
    std::vector<double> positions(3 * 4);
    std::vector<uint8_t> attributes(5 * 4);
    getWindowPoints(0, positions.data(), attributes.data(), 64 * 64 - 2, 4);  // two left
    EXPECT_NEAR(positions[0], 0.25 + 0.5 * 62.5 / 64, 1e-4);
    EXPECT_NEAR(positions[3], 0.25 + 0.5 * 63.5 / 64, 1e-4);
    EXPECT_EQ(attributes[0], 200);
    EXPECT_EQ(attributes[4], 2);
}
