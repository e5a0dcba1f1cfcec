// Gaussian splats drawn through render() into a host framebuffer and read
// back: the footprint of one splat, the blending order of two, the culled
// cases, selection, the clip box and the sort kept between equal frames.
#include "RenderFixtures.h"

#include "api/Engine.h"
#include "format/NodeCacheState.h"
#include "format/QRN.h"
#include "render/SplatRenderer.h"

#include <GL/glew.h>

#include <cmath>
#include <shared_mutex>

using namespace qrntest;

namespace {

// Splat parameters are held in display terms, and splatCloud turns them into the stored record.
struct Splat {
    double x = 0.5, y = 0.5, z = 0.5;
    float colour[3] = {1, 0, 0};   // 0 .. 1 after the degree-0 term
    float alpha = 1.0f;
    float scale[3] = {0.05f, 0.05f, 0.05f};
    float rotation[4] = {0, 0, 0, 1};  // x, y, z, w
    float rest[45] = {};               // harmonics 1 to 15, three channels each
};

float logit(float a)
{
    // Clamping keeps the logit finite: alpha 0 becomes 0.0001, about -9.2, which is how the hidden
    // splat of the cull test still gets a value.
    a = std::clamp(a, 0.0001f, 0.9999f);
    return std::log(a / (1 - a));
}

// One node of splats inside `box` (a single leaf).
TestCloud splatCloud(const std::vector<Splat>& splats, const double box[6] = nullptr)
{
    TestCloud cloud;
    cloud.version = 21;
    if (box) std::copy(box, box + 6, cloud.box);
    TestNode node;
    node.childFlags = 4;
    for (const Splat& s : splats) {
        TestPoint p;
        p.x = s.x;
        p.y = s.y;
        p.z = s.z;
        // Record layout: indexes 0 to 2 hold the degree-0 colour terms, the inverse of colour =
        // 0.5 + 0.28209479 x term (colour 1 gives about 1.77, colour 0 about -1.77); 3 holds the
        // opacity logit, 4 to 6 the log scales, 7 to 9 the rotation's x, y and z, 10 its w, and 11
        // to 55 the higher harmonics.
        for (int c = 0; c < 3; ++c) p.splat[c] = (s.colour[c] - 0.5f) / 0.28209479f;
        p.splat[3] = logit(s.alpha);
        for (int c = 0; c < 3; ++c) p.splat[4 + c] = std::log(s.scale[c]);
        for (int c = 0; c < 3; ++c) p.splat[7 + c] = s.rotation[c];
        p.splat[10] = s.rotation[3];
        for (int k = 0; k < 45; ++k) p.splat[11 + k] = s.rest[k];
        node.points.push_back(p);
    }
    cloud.nodes.push_back(node);
    return cloud;
}

class Splats : public RenderTest {
protected:
    int openSplats(const std::vector<Splat>& splats, const double box[6] = nullptr)
    {
        return open(splatCloud(splats, box));
    }
    // The opacity of the splat's colour over the background at a pixel,
    // from the red channel (red splat, background red 10).
    static double coverage(const Image& image, int x, int y)
    {
        // A red channel of 255 gives 1 and the background's 10 gives 0, so this is used only with
        // red splats.
        return (image.at(x, y)[0] - 10) / 245.0;
    }
    void selectAll(int id)
    {
        auto& e = tarnix::engine();
        std::shared_lock<tarnix::platform::RwLock> lock(e.registryLock);
        // Reaches the root node's loaded buffer under the node's state mutex; the load check means
        // prepareView must have run first, as it does in the selection test.
        tarnix::QRNNode* node = e.find(id)->container->root;
        tarnix::NodeCacheState& state = node->cacheState();
        std::lock_guard<std::mutex> guard(state.stateMutex);
        ASSERT_TRUE(state.loaded.load());
        // Worked: with splatOffset 12 there is one record at bytes 12 to 59, and byte 59, its
        // 48th, is set to 1.
        const size_t n = static_cast<size_t>(state.splatOffset) / 12;
        for (size_t k = 0; k < n; ++k) state.buffer[state.splatOffset + 48 * k + 47] = 1;
        tarnix::releasePages(true, state.pages);
    }
};

TEST_F(Splats, OneSplatDrawsAnEllipseWithGaussianFallOff)
{
    Splat s;
    s.scale[0] = 0.08f;
    s.scale[1] = 0.04f;
    openSplats({s});
    const Image image = renderView(view);
    // Pixels per unit at the splat's distance, and the screen deviations
    // (with the 0.3 pixel² the projection adds).
    const double f = view.projection()[1][1] * view.height / 2 / 2.5;
    // Worked with an example: if f x 0.08 were 4 pixels, sx would be sqrt(16.3), about 4.04, and
    // the pixel at k = 0, half a pixel off centre, would expect exp(-0.125 / 16.3), about 0.99.
    const double sx = std::sqrt(std::pow(f * 0.08, 2) + 0.3), sy = std::sqrt(std::pow(f * 0.04, 2) + 0.3);
    const int cx = view.width / 2, cy = view.height / 2;
    for (int k = 0; k <= 8; ++k) {
        // Pixel centres sit half a pixel past their index, so with an even width dx is k + 0.5, as
        // the y loop assumes outright.
        const double dx = cx + k + 0.5 - view.width / 2.0;
        const double expected = std::exp(-0.5 * dx * dx / (sx * sx));
        SCOPED_TRACE("x offset " + std::to_string(k));
        const double got = coverage(image, cx + k, cy);
        // Where the expected value is under 1 percent, the test only requires coverage under 0.02.
        if (expected < 0.01) EXPECT_LT(got, 0.02);
        else EXPECT_NEAR(got, expected, 0.05);
    }
    for (int k = 0; k <= 8; ++k) {
        const double dy = k + 0.5;
        const double expected = std::exp(-0.5 * dy * dy / (sy * sy));
        SCOPED_TRACE("y offset " + std::to_string(k));
        const double got = coverage(image, cx, cy + k);
        if (expected < 0.01) EXPECT_LT(got, 0.02);
        else EXPECT_NEAR(got, expected, 0.05);
    }
    // Green and blue stay at the background's, scaled by the coverage.
    EXPECT_LE(image.at(cx, cy)[1], 2);
    // Nothing far from the centre.
    EXPECT_TRUE(image.same(2, 2, view.background));
}

TEST_F(Splats, TwoSplatsBlendBackToFrontFromEitherSide)
{
    Splat red, green;
    red.z = 0.6;
    green.z = 0.4;
    green.colour[0] = 0;
    green.colour[1] = 1;
    red.alpha = green.alpha = 0.5f;
    red.scale[0] = red.scale[1] = green.scale[0] = green.scale[1] = 0.2f;
    openSplats({red, green});
    struct Side {
        const char* name;
        double eyeZ;
        bool redInFront;
    };
    // An eye at z 3 sees red (z 0.6) first and an eye at z -2 sees green (z 0.4) first, so each
    // draw must blend the nearer splat last.
    for (const Side side : {Side{"front", 3.0, true}, Side{"back", -2.0, false}}) {
        SCOPED_TRACE(side.name);
        View v = view;
        v.eye.z = side.eyeZ;
        const Image image = renderView(v);
        const uint8_t* c = image.at(v.width / 2, v.height / 2);
        // Near over far over the background, each half covering.
        const double nearShare = 0.5 * 255, farShare = 0.25 * 255;
        // Worked for the front: red is 0.5 x 255 + 0.25 x 10 = 130 and green is 0.25 x 255 + 0.25
        // x 20 = 68.75, with the background keeping a quarter after two half-alpha layers.
        const double expectRed = (side.redInFront ? nearShare : farShare) + 0.25 * 10;
        const double expectGreen = (side.redInFront ? farShare : nearShare) + 0.25 * 20;
        EXPECT_NEAR(c[0], expectRed, 6);
        EXPECT_NEAR(c[1], expectGreen, 6);
    }
}

TEST_F(Splats, TheColourDependsOnTheDirectionTheSplatIsSeenFrom)
{
    // Red from the degree-0 term 0.5 and the degree-1 z coefficient 0.875:
    // seen along -z (from the front) 0.5 - 0.4886 x 0.875, along +z 0.5 + that.
    Splat s;
    s.colour[0] = s.colour[1] = s.colour[2] = 0.5f;
    s.scale[0] = s.scale[1] = 0.2f;
    s.rest[3] = 0.875f;  // coefficient 2 (z), red
    openSplats({s});
    struct Side {
        const char* name;
        double eyeZ;
        double red;
    };
    // Worked: 0.48860251 x 0.875 is about 0.4275, so red reads about 18 from the front and about
    // 237 from the back, while green stays at 127.5.
    for (const Side side : {Side{"front", 3.0, 0.5 - 0.48860251 * 0.875}, Side{"back", -2.0, 0.5 + 0.48860251 * 0.875}}) {
        SCOPED_TRACE(side.name);
        View v = view;
        v.eye.z = side.eyeZ;
        const uint8_t* c = renderView(v).at(v.width / 2, v.height / 2);
        EXPECT_NEAR(c[0], side.red * 255, 6);
        EXPECT_NEAR(c[1], 0.5 * 255, 6);
    }
}

struct CullCase {
    const char* name;
    Splat splat;
    double eye[3];
    double target[3];
    bool drawn;
};

TEST_F(Splats, CulledSplatsDrawNothing)
{
    // The box is three units long in x, which holds the hidden splat at x 2.5.
    const double box[6] = {0, 0, 0, 3, 1, 1};
    Splat big;
    big.x = 0.1;
    big.scale[0] = big.scale[1] = big.scale[2] = 0.5f;
    Splat huge;  // radius beyond 1,024 pixels
    huge.scale[0] = huge.scale[1] = huge.scale[2] = 8.0f;
    Splat large = huge;  // radius under 512 pixels
    large.scale[0] = large.scale[1] = large.scale[2] = 1.0f;
    Splat flat;  // a covariance that overflows half floats: no finite ellipse
    flat.scale[0] = flat.scale[1] = 1e9f;
    flat.rotation[2] = 0.38268343f;
    flat.rotation[3] = 0.92387953f;
    // Each case moves the eye and target together, so only the splat's place or size decides; the
    // near-limit case puts the splat just 0.06 in front of the eye.
    const CullCase cases[] = {
        {"in view", Splat{}, {0.5, 0.5, 3}, {0.5, 0.5, 0.5}, true},
        {"behind the near limit", Splat{}, {0.5, 0.5, 0.56}, {0.5, 0.5, 0.0}, false},
        {"centre 2.1 views to the side", big, {1.5, 0.5, 3}, {1.5, 0.5, 0.5}, true},
        {"centre 2.7 views to the side", big, {1.9, 0.5, 3}, {1.9, 0.5, 0.5}, false},
        {"radius under 512 pixels", large, {0.5, 0.5, 3}, {0.5, 0.5, 0.5}, true},
        {"radius over 1024 pixels", huge, {0.5, 0.5, 3}, {0.5, 0.5, 0.5}, false},
        {"degenerate covariance", flat, {0.5, 0.5, 3}, {0.5, 0.5, 0.5}, false},
    };
    for (const CullCase& c : cases) {
        SCOPED_TRACE(c.name);
        Splat hidden;  // keeps the node box wide, never drawn itself
        hidden.x = 2.5;
        hidden.alpha = 0.0f;
        // Each case opens its own cloud and closes it at the end of the loop, so no earlier splat
        // is drawn into a later case's frame.
        const int id = openSplats({c.splat, hidden}, box);
        View v = view;
        v.eye = glm::dvec3(c.eye[0], c.eye[1], c.eye[2]);
        v.target = glm::dvec3(c.target[0], c.target[1], c.target[2]);
        const size_t changed = renderView(v).countDifferent(v.background);
        if (c.drawn) EXPECT_GT(changed, 0u);
        else EXPECT_EQ(changed, 0u);
        closePointCloud(id);
    }
}

TEST_F(Splats, SelectedSplatsAreTintedOrHidden)
{
    Splat s;
    s.scale[0] = s.scale[1] = 0.2f;
    const int id = openSplats({s});
    // prepareView loads the node, so selectAll can write into its buffer before the frame is
    // drawn.
    prepareView(view);
    selectAll(id);
    const Image image = renderView(view);
    // mix((1, 0, 0), (0.3, 1, 0.3), 0.5) at nearly full coverage.
    const uint8_t* c = image.at(view.width / 2, view.height / 2);
    // Worked: 0.65, 0.5 and 0.15 of 255 are about 166, 128 and 38.
    EXPECT_NEAR(c[0], 0.65 * 255, 4);
    EXPECT_NEAR(c[1], 0.5 * 255, 4);
    EXPECT_NEAR(c[2], 0.15 * 255, 4);
    // With selected points hidden and the only splat selected, nothing differs from the
    // background.
    setHideSelectedPoints(id, 1);
    EXPECT_EQ(renderView(view).countDifferent(view.background), 0u);
}

TEST_F(Splats, TheClipBoxHidesOrTints)
{
    // A box around the left half of the view: x from -1 to 0.5.
    const double planes[36] = {
        -1, 0, 0, -1, 0, 0,    1, 0, 0, 0.5, 0, 0,  0, -1, 0, 0, -1, 0,
        0, 1, 0, 0, 2, 0,      0, 0, -1, 0, 0, -1,  0, 0, 1, 0, 0, 2,
    };
    const float colour[4] = {0, 0, 255, 255};
    Splat left, right;
    left.x = 0.35;
    right.x = 0.65;
    for (Splat* s : {&left, &right}) s->scale[0] = s->scale[1] = 0.02f;
    openSplats({left, right});
    const int y = view.height / 2;
    const double f = view.projection()[0][0] * view.width / 2 / 2.5;
    // The splats lie 0.15 to either side of the centre, and f, taken from the horizontal
    // projection term, converts that distance to pixels.
    const int xl = int(view.width / 2 - 0.15 * f), xr = int(view.width / 2 + 0.15 * f);
    struct Case {
        int mode;
        bool rightDrawn;
    };
    // Mode 0 hides the splat outside the box and mode 1 keeps it; the left splat, which is inside,
    // takes the box colour in both modes.
    for (const Case c : {Case{0, false}, Case{1, true}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        // The box is activated anew in each pass, after prepareView and before render, and the
        // frame is drawn straight into a host framebuffer.
        prepareView(view);
        activateClipBox(planes, colour, c.mode);
        HostFramebuffer host(view.width, view.height);
        host.clear(view.background);
        host.bind();
        render();
        const Image image = host.read();
        // The left splat takes the box colour (blue), the right one is kept
        // red or hidden.
        EXPECT_GT(image.at(xl, y)[2], 200);
        EXPECT_LT(image.at(xl, y)[0], 40);
        if (c.rightDrawn) EXPECT_GT(image.at(xr, y)[0], 200);
        else EXPECT_TRUE(image.same(xr, y, view.background, 1));
    }
}

TEST_F(Splats, IdenticalFramesSortOnce)
{
    openSplats({Splat{}});
    prepareView(view);
    renderView(view, 1);
    // Three frames from an unchanged view add three draws but no sort; moving the eye by 0.1 then
    // adds exactly one sort over two frames.
    const uint64_t before = tarnix::splatRenderer().stats().sorts;
    const uint64_t drawsBefore = tarnix::splatRenderer().stats().draws;
    renderView(view, 3);
    EXPECT_EQ(tarnix::splatRenderer().stats().sorts, before);
    EXPECT_EQ(tarnix::splatRenderer().stats().draws, drawsBefore + 3);
    View moved = view;
    moved.eye.x += 0.1;
    renderView(moved, 2);
    EXPECT_EQ(tarnix::splatRenderer().stats().sorts, before + 1);
}

TEST_F(Splats, BuffersAreSizedToTheSplatsPresent)
{
    openSplats({Splat{}});
    renderView(view);
    // One splat still counts 1,024 Gaussians, and the sort buffer stays at 1,572,864 bytes.
    EXPECT_EQ(tarnix::splatRenderer().stats().gaussianCount, 1024u);
    // 65,536 slots of a 16-byte key and an 8-byte order entry.
    EXPECT_EQ(tarnix::splatRenderer().sortBufferBytes(), 65536u * 24u);
}

} // namespace

namespace {

TEST_F(Splats, ReprojectionWritesTheHostCamerasDepth)
{
    Splat s;
    s.scale[0] = s.scale[1] = 0.1f;
    openSplats({s});
    prepareView(view);
    HostFramebuffer host(view.width, view.height);
    auto draw = [&] {
        host.clear(view.background);
        host.bind();
        render();
    };
    // This is the row-major index of the centre pixel in readDepth's array: row height/2 times the
    // width, plus column width/2.
    const size_t centre = size_t(view.height / 2) * view.width + view.width / 2;
    draw();
    const Image before = host.read();
    const glm::dmat4 m = view.projection() * view.viewMatrix();
    const glm::dvec4 own = m * glm::dvec4(0.5, 0.5, 0.5, 1.0);
    // Without a host projection, the depth is the render camera's: the NDC z of the splat centre
    // mapped from -1..1 to 0..1.
    EXPECT_NEAR(host.readDepth()[centre], own.z / own.w * 0.5 + 0.5, 1e-3);
    // The host's camera: the same view with a farther near plane.
    View hostView = view;
    hostView.nearPlane = 1.0;
    const glm::dmat4 v = hostView.viewMatrix(), pr = hostView.projection();
    setSolidWorksProjectionMatrix(glm::value_ptr(v), glm::value_ptr(pr));
    draw();
    // The colour is unchanged, so the render camera still places the splat; only the depth written
    // follows the host's projection.
    EXPECT_TRUE(host.read() == before);  // placed by the render camera
    const glm::dvec4 clip = pr * v * glm::dvec4(0.5, 0.5, 0.5, 1.0);
    EXPECT_NEAR(host.readDepth()[centre], clip.z / clip.w * 0.5 + 0.5, 1e-3);
}

TEST_F(Splats, WithoutSplatProgramsSplatCloudsAreDrawnAsPoints)
{
    Splat s;
    s.scale[0] = s.scale[1] = 0.01f;
    openSplats({s});
    // Refusing the splat programs is undone right after the frame and before any check, so a
    // failed check still leaves later tests with the programs.
    tarnix::splatRenderer().refusePrograms(true);
    const Image image = renderView(view);
    tarnix::splatRenderer().refusePrograms(false);
    // The point sprite in the record's colour bytes (red 195) at the centre.
    EXPECT_GT(image.countDifferent(view.background), 0u);
    const uint8_t* c = image.at(view.width / 2, view.height / 2);
    EXPECT_NEAR(c[0], 195, 3);
    EXPECT_LT(c[1], 80);
}

TEST_F(Splats, ANewHostContextGetsNewObjectsAndLeavesTheHostsAlone)
{
    Splat s;
    s.scale[0] = s.scale[1] = 0.1f;
    openSplats({s});
    const Image before = renderView(view);
    ASSERT_GT(before.countDifferent(view.background), 0u);
    const glm::dmat4 v = view.viewMatrix(), p = view.projection();
    const int viewport[4] = {0, 0, view.width, view.height};
    auto rebuildAndDraw = [&] {
        prepareView(view);
        setRenderCamera(0, glm::value_ptr(v), glm::value_ptr(p), viewport, viewport, 0, glm::value_ptr(view.light),
                        true);
        HostFramebuffer host(view.width, view.height);
        host.clear(view.background);
        host.bind();
        render();
        return host.read();
    };
    {
        // Draws through a freshly created current context that holds 64 buffers and 16 textures of
        // its own; each must survive the draw, and the image must match the first one.
        ExtraContext second;  // the host recreated its context
        ASSERT_TRUE(second.ok());
        GLuint buffers[64], textures[16];
        glCreateBuffers(64, buffers);
        glCreateTextures(GL_TEXTURE_2D, 16, textures);
        EXPECT_TRUE(rebuildAndDraw() == before);
        for (GLuint b : buffers) EXPECT_TRUE(glIsBuffer(b)) << b;
        for (GLuint t : textures) EXPECT_TRUE(glIsTexture(t)) << t;
        glDeleteBuffers(64, buffers);
        glDeleteTextures(16, textures);
        // The shared context is made current before the extra one goes out of scope, so the last
        // draw runs back on the first context and must still match.
        GlContext::shared().makeCurrent();
    }
    EXPECT_TRUE(rebuildAndDraw() == before);
}

} // namespace
