// Frames drawn into a host framebuffer and read back: colour modes, class
// colours, hidden classes and selected points, the clip box, the plane
// colouring, lighting, smoothing, X-ray, snapping, reprojection, and the
// host image left alone where nothing is drawn.
#include "RenderFixtures.h"

#include "api/Engine.h"
#include "format/NodeCacheState.h"
#include "format/QRN.h"
#include "render/FrameRenderer.h"

#include <GL/glew.h>

#include <functional>
#include <shared_mutex>

using namespace qrntest;

namespace {

class Frame : public RenderTest {
protected:
    // Every pixel well inside the square has `inside`, every pixel well
    // outside it the background.
    void expectSquare(const Image& image, const Rgb& inside, int tolerance = 1)
    {
        const PixelRect rect = project(view, 0.25, 0.75, 0.5);
        ASSERT_GT(rect.x1 - rect.x0, 10);
        size_t wrongInside = 0, wrongOutside = 0;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                if (rect.contains(x, y, 2)) wrongInside += image.same(x, y, inside.data(), tolerance) ? 0 : 1;
                if (rect.outside(x, y, 2)) wrongOutside += image.same(x, y, view.background) ? 0 : 1;
            }
        const uint8_t* centre = image.at(image.width / 2, image.height / 2);
        EXPECT_EQ(wrongInside, 0u) << "centre " << int(centre[0]) << " " << int(centre[1]) << " " << int(centre[2]);
        EXPECT_EQ(wrongOutside, 0u);
    }
    const uint8_t* centre(const Image& image) const { return image.at(image.width / 2, image.height / 2); }
};

struct ColourCase {
    const char* name;
    int rgb;
    bool useLasColours;
    Rgb expected;
};

TEST_F(Frame, EachColourModeCoversTheSquareWithItsColour)
{
    // Points (200, 100, 50), intensity 128, class 2 coloured (10, 220, 30).
    const ColourCase cases[] = {
        {"intensity as grey", 0, false, {128, 128, 128}},
        {"stored colour", 1, false, {200, 100, 50}},
        {"intensity as hue", 2, false, {0, 252, 255}},  // hue 128 / 255: sector 3
        {"class colour", 1, true, {10, 220, 30}},
    };
    uint8_t table[1024] = {};
    table[4 * 2 + 0] = 10;
    table[4 * 2 + 1] = 220;
    table[4 * 2 + 2] = 30;
    setLasClassifications(table);
    const int id = open(squareCloud());
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        RenderProps p;
        p.useLasColours = c.useLasColours;
        properties(id, c.rgb, p);
        expectSquare(renderView(view), c.expected);
    }
}

TEST_F(Frame, AColourChainOfOffsetsContrastBrightnessAndTint)
{
    const int id = open(squareCloud(64, {100, 100, 100}));
    // red +20 %, contrast +100 % (x2 around 0.5), brightness +30 % (+0.1),
    // then half way to a blue tint.
    setPointCloudProperties(id, 30, 2, 5, 1, false, 20, 0, 0, 30, 100, 0, false, false, 1000, 0.25f, 0.5f, 0, true, 0,
                            0, 1, 0.5f);
    auto chain = [](double c, double offset, double tint) {
        double v = c / 255.0 + offset;
        v = (v - 0.5) * 2.0 + 0.5 + 0.1;
        v = std::clamp(v, -10.0, 10.0) * 0.5 + tint * 0.5;
        return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    };
    expectSquare(renderView(view), {chain(100, 0.2, 0), chain(100, 0, 0), chain(100, 0, 1)}, 2);
}

TEST_F(Frame, HiddenClassesAreNotDrawn)
{
    const int id = open(squareCloud(64, {200, 100, 50}, 128, 7));
    uint8_t table[1024] = {};
    table[4 * 7 + 3] = 1;
    setLasClassifications(table);
    EXPECT_EQ(renderView(view).countDifferent(view.background), 0u);
    table[4 * 7 + 3] = 0;
    setLasClassifications(table);
    expectSquare(renderView(view), {200, 100, 50});
    (void)id;
}

TEST_F(Frame, SelectedPointsAreTintedOrHidden)
{
    const int id = open(squareCloud(64, {200, 100, 50}));
    prepareView(view);
    // Mark every record selected and let the renderer upload the node again.
    {
        auto& e = tarnix::engine();
        std::shared_lock<tarnix::platform::RwLock> lock(e.registryLock);
        tarnix::QRNNode* node = e.find(id)->container->root;
        tarnix::NodeCacheState& state = node->cacheState();
        std::lock_guard<std::mutex> guard(state.stateMutex);
        ASSERT_TRUE(state.loaded.load());
        for (size_t r = 0; r + 12 <= state.buffer.size(); r += 12) state.buffer[r + 11] = 1;
        tarnix::releasePages(false, state.pages);
    }
    // mix(colour, (0.3, 1.0, 0.3), 0.5)
    expectSquare(renderView(view), {uint8_t(std::lround((200 / 255.0 + 0.3) / 2 * 255)),
                                    uint8_t(std::lround((100 / 255.0 + 1.0) / 2 * 255)),
                                    uint8_t(std::lround((50 / 255.0 + 0.3) / 2 * 255))});
    setHideSelectedPoints(id, 1);
    EXPECT_EQ(renderView(view).countDifferent(view.background), 0u);
}

struct ClipCase {
    int mode;
    bool outsideDrawn;  // the right half
    bool borderMarked;  // in the box colour itself
};

TEST_F(Frame, TheClipBoxHidesOrTintsByModeForOneFrame)
{
    // A box around the left half of the square: x from -1 to 0.5.
    const double planes[36] = {
        -1, 0, 0, -1, 0, 0,    1, 0, 0, 0.5, 0, 0,  0, -1, 0, 0, -1, 0,
        0, 1, 0, 0, 2, 0,      0, 0, -1, 0, 0, -1,  0, 0, 1, 0, 0, 2,
    };
    const float colour[4] = {0, 0, 255, 128};  // half way to blue inside
    const ClipCase cases[] = {{0, false, false}, {1, true, false}, {2, false, true}};
    open(squareCloud(64, {200, 100, 50}));
    const PixelRect rect = project(view, 0.25, 0.75, 0.5);
    const int middle = (rect.x0 + rect.x1) / 2;
    const int y = (rect.y0 + rect.y1) / 2;
    const float a = 128 / 255.0f;
    auto tint = [&](double c, double t) { return uint8_t(std::lround((c / 255.0 * (1 - a) + t * a) * 255)); };
    const Rgb tinted{tint(200, 0), tint(100, 0), tint(50, 1)}, own{200, 100, 50}, blue{0, 0, 255};
    for (const ClipCase& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        prepareView(view);
        activateClipBox(planes, colour, c.mode);
        HostFramebuffer host(view.width, view.height);
        host.clear(view.background);
        host.bind();
        render();
        const Image image = host.read();
        EXPECT_TRUE(image.same(rect.x0 + 4, y, tinted.data(), 1));
        EXPECT_TRUE(image.same(rect.x1 - 3, y, c.outsideDrawn ? own.data() : view.background, 1));
        size_t border = 0;
        for (int x = middle - 3; x <= middle + 3; ++x) border += image.same(x, y, blue.data(), 1) ? 1 : 0;
        EXPECT_EQ(border > 0, c.borderMarked);
        // The box lasts one frame.
        EXPECT_FALSE(tarnix::clipBox().snapshot().active);
        expectSquare(renderView(view), own);
    }
}

TEST_F(Frame, ACloudExemptFromTheClipBoxIsDrawnWhole)
{
    const int id = open(squareCloud());
    RenderProps p;
    p.clipExempt = true;
    properties(id, 1, p);
    const double planes[36] = {-1, 0, 0, 10, 0, 0, 1, 0, 0, 11, 0, 0, 0, -1, 0, 0, -1, 0,
                               0,  1, 0, 0,  2, 0, 0, 0, -1, 0,  0, -1, 0, 0, 1, 0, 0, 2};
    const float colour[4] = {0, 0, 0, 0};
    prepareView(view);
    activateClipBox(planes, colour, 0);
    HostFramebuffer host(view.width, view.height);
    host.clear(view.background);
    host.bind();
    render();
    expectSquare(host.read(), {200, 100, 50});
}

TEST_F(Frame, ThePlaneShaderRampsWithTheDistanceForOneFrame)
{
    open(squareCloud());
    const double normal[3] = {1, 0, 0}, point[3] = {0.25, 0, 0};
    const float red[3] = {1, 0, 0}, green[3] = {0, 1, 0}, blue[3] = {0, 0, 1};
    prepareView(view);
    activateShader(normal, point, 0.0f, 0.0f, 0.5f, 0, false, red, green, blue);
    HostFramebuffer host(view.width, view.height);
    host.clear(view.background);
    host.bind();
    render();
    const Image image = host.read();
    const PixelRect rect = project(view, 0.25, 0.75, 0.5);
    const int y = (rect.y0 + rect.y1) / 2;
    const uint8_t* left = image.at(rect.x0 + 1, y);
    const uint8_t* mid = image.at((rect.x0 + rect.x1) / 2, y);
    const uint8_t* right = image.at(rect.x1 - 1, y);
    EXPECT_GT(left[0], 200);
    EXPECT_LT(left[2], 40);
    EXPECT_GT(mid[1], 200);
    EXPECT_GT(right[2], 200);
    EXPECT_LT(right[0], 40);
    expectSquare(renderView(view), {200, 100, 50});
}

TEST_F(Frame, LightingStateTwoShadesInGreyAndStateOneLightsTheColours)
{
    open(squareCloud());
    // The light falls at 60 degrees to the square's normal: lambert =
    // cos 60 + 0.3 = 0.8.
    view.light = glm::vec3(-std::sqrt(3.0f) / 2, 0.0f, -0.5f);
    view.lightState = 2;
    expectSquare(renderView(view), {204, 204, 204}, 2);
    view.lightState = 1;
    auto lit = [](double c) { return uint8_t(std::lround(c * (1 + 2 * 0.8) / 3)); };
    expectSquare(renderView(view), {lit(200), lit(100), lit(50)}, 2);
}

TEST_F(Frame, LightingShadesASlopeByItsScreenGradient)
{
    // A square tilted about the x axis: its depth changes along the screen's
    // vertical only, so a light from above and one from below differ.
    TestCloud cloud = squareCloud();
    for (TestPoint& p : cloud.nodes[0].points) p.z = 0.2 + 0.6 * (p.y - 0.25) / 0.5 * 0.5;
    open(cloud);
    view.lightState = 2;
    view.light = glm::vec3(0.0f, -0.7f, -0.7f);
    const Image fromAbove = renderView(view);
    view.light = glm::vec3(0.0f, 0.7f, -0.7f);
    const Image fromBelow = renderView(view);
    const uint8_t* a = centre(fromAbove);
    const uint8_t* b = centre(fromBelow);
    EXPECT_EQ(a[0], a[1]);
    EXPECT_GT(std::abs(int(a[0]) - int(b[0])), 20);
}

TEST_F(Frame, SmoothingFillsTheGapsBetweenSparsePoints)
{
    const int id = open(squareCloud(8, {200, 100, 50}));
    const size_t sparse = renderView(view).countDifferent(view.background);
    RenderProps p;
    p.smoothing = true;
    properties(id, 1, p);
    const Image smooth = renderView(view);
    EXPECT_EQ(tarnix::frameRenderer().lastFrame().pointDraws, 2);  // depth pass, blend pass
    EXPECT_EQ(tarnix::frameRenderer().lastFrame().composites, 1);
    EXPECT_GT(smooth.countDifferent(view.background), sparse * 3 / 2);
    // The weights are normalised away: the points keep their colour.
    const Rgb own{200, 100, 50};
    EXPECT_TRUE(smooth.same(smooth.width / 2, smooth.height / 2, own.data(), 2));
}

TEST_F(Frame, XrayIsTranslucentAndDenserWhereMorePointsOverlap)
{
    // Two layers on the left half, one on the right; sparse enough that a
    // pixel gathers the weight of only a few sprites.
    TestCloud cloud = squareCloud(16, {100, 100, 100}, 128, 2, 0.5);
    TestCloud lower = squareCloud(16, {100, 100, 100}, 128, 2, 0.3, 0.25, 0.5);
    for (const TestPoint& p : lower.nodes[0].points) cloud.nodes[0].points.push_back(p);
    const int id = open(cloud);
    view.background[0] = view.background[1] = view.background[2] = 0;
    const PixelRect rect = project(view, 0.25, 0.75, 0.5);
    const int middle = (rect.x0 + rect.x1) / 2;
    // Mean red over the interior of the left and right halves.
    auto mean = [&](const Image& image, bool left) {
        double sum = 0;
        int n = 0;
        for (int y = rect.y0 + 2; y <= rect.y1 - 2; ++y)
            for (int x = left ? rect.x0 + 2 : middle + 2; x <= (left ? middle - 2 : rect.x1 - 2); ++x, ++n)
                sum += image.at(x, y)[0];
        return sum / n;
    };
    const Image opaque = renderView(view);
    RenderProps p;
    p.opacity = 1;
    properties(id, 1, p);
    const Image xray = renderView(view);
    // Left out of the main image, then drawn (depth and blend) and
    // composited on its own.
    EXPECT_EQ(tarnix::frameRenderer().lastFrame().composites, 2);
    EXPECT_EQ(tarnix::frameRenderer().lastFrame().pointDraws, 2);
    EXPECT_GT(mean(xray, false), 5.0);
    EXPECT_LT(mean(xray, false), mean(opaque, false) * 0.8);  // see-through over the black background
    EXPECT_GT(mean(xray, true), mean(xray, false) * 1.2);     // more weight, less transparent
}

TEST_F(Frame, ResolutionSnapsPointsToAGrid)
{
    const int id = open(squareCloud());
    const size_t whole = renderView(view).countDifferent(view.background);
    RenderProps p;
    p.resolution = 0.125f;
    properties(id, 1, p);
    const size_t snapped = renderView(view).countDifferent(view.background);
    EXPECT_LT(snapped * 4, whole);  // a handful of grid spots instead of a square
    EXPECT_GT(snapped, 0u);
}

TEST_F(Frame, ReprojectionWritesTheHostCamerasDepth)
{
    open(squareCloud());
    prepareView(view);
    HostFramebuffer host(view.width, view.height);
    auto draw = [&] {
        host.clear(view.background);
        host.bind();
        render();
    };
    draw();
    const Image before = host.read();
    const float depthBefore = host.readDepth()[32 * 64 + 32];
    // The host's camera: the same view with a farther near plane.
    View hostView = view;
    hostView.nearPlane = 1.0;
    const glm::dmat4 v = hostView.viewMatrix(), pr = hostView.projection();
    setSolidWorksProjectionMatrix(glm::value_ptr(v), glm::value_ptr(pr));
    draw();
    EXPECT_TRUE(host.read() == before);  // placed by the render camera
    const float depthAfter = host.readDepth()[32 * 64 + 32];
    glm::dvec4 clip = pr * v * glm::dvec4(0.5, 0.5, 0.5, 1.0);
    EXPECT_NEAR(depthAfter, clip.z / clip.w * 0.5 + 0.5, 1e-4);
    EXPECT_GT(std::abs(depthAfter - depthBefore), 1e-3);
}

TEST_F(Frame, AFrameWithoutCloudsLeavesTheHostImageAlone)
{
    prepareView(view);
    HostFramebuffer host(view.width, view.height);
    host.clear(view.background);
    const std::vector<float> depthBefore = host.readDepth();
    host.bind();
    render();
    const Image image = host.read();
    EXPECT_EQ(image.countDifferent(view.background), 0u);
    EXPECT_EQ(host.readDepth(), depthBefore);
    EXPECT_EQ(tarnix::frameRenderer().lastFrame().composites, 1);
    EXPECT_EQ(tarnix::frameRenderer().lastFrame().pointDraws, 0);
}

TEST_F(Frame, OnlyTheNodesChosenForTheRenderWindowAreDrawn)
{
    open(squareCloud());
    prepareView(view);  // chooses the nodes for window 0
    const glm::dmat4 v = view.viewMatrix(), p = view.projection();
    const int viewport[4] = {0, 0, view.width, view.height};
    setRenderCamera(3, glm::value_ptr(v), glm::value_ptr(p), viewport, viewport, 0, glm::value_ptr(view.light), false);
    HostFramebuffer host(view.width, view.height);
    host.clear(view.background);
    host.bind();
    render();
    EXPECT_EQ(host.read().countDifferent(view.background), 0u);
}

TEST_F(Frame, TheOutputViewportPlacesTheImageAndOnlyANewRenderSizeRemakesTheTargets)
{
    open(squareCloud());
    prepareView(view);
    auto& renderer = tarnix::frameRenderer();
    const glm::dmat4 v = view.viewMatrix(), p = view.projection();
    HostFramebuffer host(128, 128);
    auto draw = [&](const int* renderViewport, const int* outputViewport) {
        setRenderCamera(0, glm::value_ptr(v), glm::value_ptr(p), renderViewport, outputViewport, 0,
                        glm::value_ptr(view.light), false);
        host.clear(view.background);
        host.bind();
        render();
        return host.read();
    };
    const int size64[4] = {0, 0, 64, 64};
    const int corner[4] = {64, 64, 64, 64};  // the upper right quarter
    draw(size64, size64);
    const GLuint colour = renderer.targets().sceneColour();
    const Image placed = draw(size64, corner);
    EXPECT_EQ(renderer.targets().sceneColour(), colour);
    // The square lands in the upper right quarter (rows from the top: 0..63).
    const Rgb own{200, 100, 50};
    EXPECT_TRUE(placed.same(96, 32, own.data(), 1));
    EXPECT_TRUE(placed.same(32, 96, view.background));
    const int size32[4] = {0, 0, 32, 32};
    draw(size32, size64);
    EXPECT_EQ(renderer.targets().width(), 32);
}

} // namespace

namespace {

// The pixel box a world box covers in a view (rows from the top).
PixelRect projectBox(const View& view, const double box[6])
{
    const glm::dmat4 m = view.projection() * view.viewMatrix();
    PixelRect r{1 << 30, 1 << 30, -(1 << 30), -(1 << 30)};
    for (int corner = 0; corner < 8; ++corner) {
        glm::dvec4 c = m * glm::dvec4(box[(corner & 1) ? 3 : 0], box[(corner & 2) ? 4 : 1], box[(corner & 4) ? 5 : 2], 1.0);
        c /= c.w;
        const int x = int(std::floor((c.x * 0.5 + 0.5) * view.width));
        const int y = int(std::floor((0.5 - c.y * 0.5) * view.height));
        r = {std::min(r.x0, x), std::min(r.y0, y), std::max(r.x1, x), std::max(r.y1, y)};
    }
    return r;
}

// A balanced tree whose every node spreads its points over its whole box,
// so that nodes of different levels quantise with very different steps.
TestCloud spreadCloud(int depth, int pointsPerNode)
{
    TestCloud cloud;
    cloud.version = 20;
    const double box[6] = {0, 0, 0, 64, 32, 16};
    std::copy(box, box + 6, cloud.box);
    std::function<void(int, const double*)> add = [&](int level, const double* b) {
        const int axis = b[3] - b[0] >= b[4] - b[1] && b[3] - b[0] >= b[5] - b[2] ? 0 : b[4] - b[1] >= b[5] - b[2] ? 1 : 2;
        TestNode node;
        node.childFlags = static_cast<uint8_t>((level < depth ? 3 : 0) | (4 << axis));
        for (int i = 0; i < pointsPerNode; ++i) {
            TestPoint p;
            p.x = (b[3] - b[0]) * ((i * 37) % 101 + 0.5) / 101;
            p.y = (b[4] - b[1]) * ((i * 53) % 103 + 0.5) / 103;
            p.z = (b[5] - b[2]) * ((i * 71) % 107 + 0.5) / 107;
            p.r = 250;
            p.g = 250;
            p.b = 250;
            node.points.push_back(p);
        }
        cloud.nodes.push_back(node);
        if (level == depth) return;
        const double mid = (b[axis] + b[axis + 3]) / 2;
        double lower[6], upper[6];
        std::copy(b, b + 6, lower);
        std::copy(b, b + 6, upper);
        lower[axis + 3] = mid;
        upper[axis] = mid;
        add(level + 1, lower);
        add(level + 1, upper);
    };
    add(0, box);
    return cloud;
}

} // namespace

TEST_F(Frame, NodesReloadedEveryFrameAreNeverDrawnFromAnotherNodesPages)
{
    // Sixty-three nodes of very different sizes, one page each. With every
    // pass reloading every node, workers give pages back while the frame
    // lists them; a page handed to another node in the same frame would draw
    // that node's points with this node's placement, far from the cloud.
    TestCloud cloud = spreadCloud(5, 600);
    open(cloud);
    view.width = view.height = 96;
    view.eye = glm::dvec3(42, 36, 300);
    view.farPlane = 1000;
    view.target = glm::dvec3(42, 36, 38);
    const PixelRect box = projectBox(view, cloud.box);
    ASSERT_GT(box.x1 - box.x0, 20);
    ASSERT_LT(box.x1 - box.x0, view.width - 20);
    prepareView(view);
    const glm::dmat4 v = view.viewMatrix(), p = view.projection();
    HostFramebuffer host(view.width, view.height);
    int framesWithStrayPixels = 0;
    for (int frame = 0; frame < 120; ++frame) {
        setCamera(0, glm::value_ptr(v), glm::value_ptr(p), glm::value_ptr(view.eye), 1.0, view.width, false, true);
        host.clear(view.background);
        host.bind();
        render();
        const Image image = host.read();
        size_t stray = 0;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                if (box.outside(x, y, 3) && !image.same(x, y, view.background)) ++stray;
        framesWithStrayPixels += stray > 0;
    }
    EXPECT_EQ(framesWithStrayPixels, 0);
}
