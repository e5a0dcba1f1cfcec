// Splat clouds from outside the tests' own writer: a mode-21 file built by
// the qrn converter from a splat PLY, and more clouds than one frame's
// property block holds.
#include "RenderFixtures.h"

#include "render/SplatRenderer.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace qrntest;

namespace {

// Appends the float's four bytes in host order; the header declares binary_little_endian, which
// these bytes match on a little-endian host.
void put(std::string& out, float f)
{
    char bytes[4];
    std::memcpy(bytes, &f, 4);
    out.append(bytes, 4);
}

// Three red splats in a row across the middle of the unit box.
std::string splatPly()
{
    std::ostringstream h;
    h << "ply\nformat binary_little_endian 1.0\nelement vertex 3\n";
    for (const char* name : {"x", "y", "z", "f_dc_0", "f_dc_1", "f_dc_2", "opacity", "scale_0", "scale_1", "scale_2",
                             "rot_0", "rot_1", "rot_2", "rot_3"})
        h << "property float " << name << "\n";
    h << "end_header\n";
    std::string out = h.str();
    for (int i = 0; i < 3; ++i) {
        // Fourteen floats per vertex, in the order of the property lines; only x changes, taking
        // 0.4, 0.5 and 0.6, so the middle splat sits at (0.5, 0.5, 0.5).
        const float v[14] = {0.4f + 0.1f * float(i), 0.5f, 0.5f, 2.0f, -1.7f, -1.7f, 4.0f, -3.0f, -3.0f, -3.0f,
                             1.0f, 0.0f, 0.0f, 0.0f};
        for (float f : v) put(out, f);
    }
    return out;
}

class SplatFiles : public RenderTest {};

TEST_F(SplatFiles, AMode21FileBuiltFromASplatPlyDraws)
{
    const auto ply = dir.file("splats.ply");
    {
        std::ofstream f(ply, std::ios::binary);
        f << splatPly();
    }
    const auto qrn = dir.file("splats.qrn");
    // Each path is quoted for the shell and the tool's output is discarded; only its exit status
    // is checked.
    const std::string command = std::string("'") + QRN_TOOL + "' build '" + ply.string() + "' -o '" + qrn.string() +
                                "' --mode 21 >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const int id = loadPointCloudFile(qrn.wstring().c_str());
    ASSERT_GE(id, 0);
    properties(id, 1);
    const Image image = renderView(view);
    EXPECT_GT(image.countDifferent(view.background), 20u);
    const uint8_t* c = image.at(view.width / 2, view.height / 2);
    EXPECT_GT(c[0], 200);
    EXPECT_LT(c[1], 60);
    // Three splats still count 1,024 Gaussians, as a single splat does in the other splat tests.
    EXPECT_EQ(tarnix::splatRenderer().stats().gaussianCount, 1024u);
}

TEST_F(SplatFiles, OnlyTheFirstHundredSplatCloudsAreDrawnAndSaidOnce)
{
    TestCloud cloud;
    cloud.version = 21;
    TestNode node;
    node.childFlags = 4;
    TestPoint p;
    p.x = p.y = p.z = 0.5;
    // Record fields as splatCloud lays them out: 3 at index 0 for red, 5 at index 3 for opacity,
    // -3 at indexes 4 to 6 for the scales, and 1 at index 10 for the rotation's w.
    p.splat[0] = 3;
    p.splat[3] = 5;
    for (int c = 4; c < 7; ++c) p.splat[c] = -3;
    p.splat[10] = 1;
    node.points.push_back(p);
    cloud.nodes.push_back(node);
    for (int i = 0; i < 101; ++i) open(cloud);
    // Stdout is captured across both frames, so finding the notice only once shows that it is not
    // repeated each frame.
    testing::internal::CaptureStdout();
    renderView(view, 2);
    const std::string out = testing::internal::GetCapturedStdout();
    // Only 100 of the 101 clouds reach the splat pass, each with 1,024 Gaussian slots.
    EXPECT_EQ(tarnix::splatRenderer().stats().clouds, 100);
    EXPECT_EQ(tarnix::splatRenderer().stats().gaussianCount, 100u * 1024u);
    const std::string message = "only the first 100 are drawn";
    const size_t first = out.find(message);
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find(message, first + 1), std::string::npos);
}

} // namespace
