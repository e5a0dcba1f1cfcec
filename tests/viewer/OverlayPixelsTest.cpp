// The grid and the logo as they land in the framebuffer.
#include <GL/glew.h>  // before GLFW pulls in gl.h

#include "ViewerFixture.h"

#include <cstdlib>
#include <vector>

using viewertest::ViewerTest;

namespace {

struct Pixels {
    int width, height;
    std::vector<unsigned char> rgba;
    const unsigned char* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    // Differs from the clear colour (0.3, 0.3, 0.32) by more than rounding.
    bool painted(int x, int y) const
    {
        const unsigned char* p = at(x, y);
        return std::abs(p[0] - 77) > 2 || std::abs(p[1] - 77) > 2 || std::abs(p[2] - 82) > 2;
    }
};

Pixels readBack(int width, int height)
{
    Pixels pixels{width, height, std::vector<unsigned char>(static_cast<size_t>(width) * height * 4)};
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.rgba.data());
    return pixels;
}

// Painted pixels in the lower half left of the logo (rows from the bottom).
int paintedGround(const Pixels& p)
{
    int count = 0;
    for (int y = 40; y < p.height / 2; ++y)
        for (int x = 0; x < p.width * 7 / 10; ++x) count += p.painted(x, y);
    return count;
}

} // namespace

TEST_F(ViewerTest, TheGridCoversTheGroundAndGoesWithItsCheckBox)
{
    frame();
    const Pixels withGrid = readBack(400, 300);
    EXPECT_GT(paintedGround(withGrid), 500);
    viewer->setGrid(false);
    frame();
    const Pixels without = readBack(400, 300);
    EXPECT_EQ(paintedGround(without), 0);
    // The sky above the horizon is never painted.
    EXPECT_FALSE(withGrid.painted(200, 290));
}

TEST_F(ViewerTest, TheLogoSitsInTheBottomRightCornerKeepingItsShape)
{
    viewer->setGrid(false);
    frame();
    const Pixels p = readBack(400, 300);
    // 15 % of the width wide: x from 340; 194/800 of that high: about 15 rows.
    EXPECT_TRUE(p.painted(395, 2));
    EXPECT_TRUE(p.painted(345, 12));
    EXPECT_FALSE(p.painted(335, 2));
    EXPECT_FALSE(p.painted(395, 18));
}
