// The real program under Xvfb: opens a small cloud given on the command
// line, waits for it to load, saves the window and exits.
#include "QrnWriter.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstdlib>
#include <string>

TEST(QRNViewerProgram, ScreenshotShowsTheCloudInTheMiddle)
{
    qrntest::TempDir dir;
    qrntest::TestCloud cloud = qrntest::makeCloud(20, 3, 3000);
    qrntest::writeFile(dir.file("cube.qrn"), qrntest::encodeQrn(cloud));
    const std::string png = dir.file("shot.png").string();
    const std::string command = std::string("TARNIX_UPDATE_SITE= TARNIX_GPU_POOL_MIB=64 \"") + QRNVIEWER_PATH +
                                "\" --screenshot \"" + png + "\" --size 800x600 \"" +
                                dir.file("cube.qrn").string() + "\" > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    int width = 0, height = 0, channels = 0;
    unsigned char* pixels = stbi_load(png.c_str(), &width, &height, &channels, 3);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    // Points of random intensity fill the centre; the background, the grid
    // and its axes never move all three channels this far.
    int points = 0;
    for (int y = height / 2 - 50; y < height / 2 + 50; ++y)
        for (int x = width / 2 - 50; x < width / 2 + 50; ++x) {
            const unsigned char* p = pixels + (static_cast<size_t>(y) * width + x) * 3;
            points += std::abs(p[0] - 77) > 50 && std::abs(p[1] - 77) > 50 && std::abs(p[2] - 82) > 50;
        }
    stbi_image_free(pixels);
    EXPECT_GT(points, 300);
}
