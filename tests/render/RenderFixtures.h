#pragma once
// Small known clouds and the fixture of the rendering tests: the engine is
// ready, a GL context is current, the render records start from their
// defaults, and every cloud is closed after each test.
#include "EngineTest.h"
#include "GlHarness.h"
#include "render/ClipBox.h"
#include "render/RenderState.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>

namespace qrntest {

struct Rgb {
    uint8_t r, g, b;
    const uint8_t* data() const { return &r; }
};

// One node, an n x n grid of points filling [lo, hi] in x and y at height z
// inside the unit box, all of one colour, intensity and class.
inline TestCloud squareCloud(int n = 64, Rgb colour = {200, 100, 50}, uint8_t intensity = 128, uint8_t cls = 2,
                             double z = 0.5, double lo = 0.25, double hi = 0.75)
{
    TestCloud cloud;
    cloud.version = 20;
    TestNode node;
    node.childFlags = 4;  // a leaf split along x
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            TestPoint p;
            p.x = lo + (hi - lo) * (i + 0.5) / n;
            p.y = lo + (hi - lo) * (j + 0.5) / n;
            p.z = z;
            p.r = colour.r;
            p.g = colour.g;
            p.b = colour.b;
            p.i = intensity;
            p.c = cls;
            node.points.push_back(p);
        }
    cloud.nodes.push_back(node);
    return cloud;
}

// The pixel rectangle [x0, x1] x [y0, y1] (rows from the top) that a
// world-space rectangle at height z covers in a view.
struct PixelRect {
    int x0, y0, x1, y1;
    bool contains(int x, int y, int margin) const
    {
        return x >= x0 + margin && x <= x1 - margin && y >= y0 + margin && y <= y1 - margin;
    }
    bool outside(int x, int y, int margin) const
    {
        return x < x0 - margin || x > x1 + margin || y < y0 - margin || y > y1 + margin;
    }
};

inline PixelRect project(const View& view, double lo, double hi, double z)
{
    const glm::dmat4 m = view.projection() * view.viewMatrix();
    auto toPixel = [&](double x, double y) {
        glm::dvec4 c = m * glm::dvec4(x, y, z, 1.0);
        c /= c.w;
        return glm::dvec2((c.x * 0.5 + 0.5) * view.width, (0.5 - c.y * 0.5) * view.height);
    };
    const glm::dvec2 a = toPixel(lo, lo), b = toPixel(hi, hi);
    return {int(std::floor(std::min(a.x, b.x))), int(std::floor(std::min(a.y, b.y))),
            int(std::floor(std::max(a.x, b.x))), int(std::floor(std::max(a.y, b.y)))};
}

// Render properties the tests vary; the rest keep their defaults.
struct RenderProps {
    float pointSize = 2;
    bool smoothing = false;
    int opacity = 0;
    bool useLasColours = false;
    bool clipExempt = false;
    float resolution = 0;
    float range = 1000, strength = 0.25f, whitePoint = 0.5f;
    float master[4] = {0, 0, 0, 0};
};

class RenderTest : public EngineTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(GlContext::shared().ok()) << GlContext::shared().description();
        EngineTest::SetUp();
        tarnix::renderState().update([](tarnix::RenderState& s) { s = tarnix::RenderState{}; });
        tarnix::clipBox().deactivate();
    }

    // Opens `cloud` and sets its colour mode and any other properties.
    int open(TestCloud cloud, int rgb = 1)
    {
        const int id = openCloud(cloud, "cloud" + std::to_string(serial_++) + ".qrn");
        EXPECT_GE(id, 0);
        properties(id, rgb);
        return id;
    }
    void properties(int id, int rgb, const RenderProps& p = RenderProps{})
    {
        setPointCloudProperties(id, 30, p.pointSize, 5.0f, rgb, p.smoothing, 0, 0, 0, 0, 0, p.opacity, p.useLasColours,
                                p.clipExempt, p.range, p.strength, p.whitePoint, p.resolution, true, p.master[0],
                                p.master[1], p.master[2], p.master[3]);
    }

    View view;
    int serial_ = 0;
};

} // namespace qrntest
