// What hosts see: PPM screenshots, the Unity render event through a fake
// Unity host, the re-exported GL loader, and a rebuild on request.
#include "RenderFixtures.h"

#include "api/Engine.h"
#include "api/UnityInterface.h"
#include "render/FrameRenderer.h"
#include "render/VRAMPool.h"

#include <GL/glew.h>
#include <GL/glxew.h>

#include <fstream>
#include <sstream>

using namespace qrntest;

namespace {

// Reads the whole file through its stream buffer into one string, so a test can compare the
// complete PPM text at once; a path that was never created reads as empty text.
std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The fixture for host-facing hooks. frame() is the draw path the tests share, and its order
// matters: the camera is set first, the caller's requests run next, and only then does render()
// draw into a framebuffer the test owns and can read back.
class HostHooks : public RenderTest {
protected:
    // Draws one frame into a fresh host framebuffer after `before`.
    template <class F>
    Image frame(F&& before)
    {
        // Setting the view before `before` lets hooks inside it, such as a screenshot request, act
        // on this frame's camera.
        prepareView(view);
        before();
        // Each call gets a fresh framebuffer cleared to the view background, so any pixel that
        // differs from the background was drawn by this render.
        HostFramebuffer host(view.width, view.height);
        host.clear(view.background);
        host.bind();
        // Draws into whatever framebuffer is bound, which is why host.bind() comes first; a
        // pending screenshot request is served during this call.
        render();
        return host.read();
    }
};

// An empty 2×1 view. The file holds the P3 header, then 2 pixels × 3 channels = six values, each
// followed by a space, and one newline ends the row; undrawn pixels come out as 0 0 0.
TEST_F(HostHooks, ATwoByOneScreenshotOfNothing)
{
    view.width = 2;
    view.height = 1;
    const auto path = dir.file("tiny.ppm");
    // The request is made inside `before`, so the render() that follows in frame() writes the
    // file.
    frame([&] { savePPMImage(path.wstring().c_str()); });
    EXPECT_EQ(readText(path), "P3\n2 1\n255\n0 0 0 0 0 0 \n");
}

// Checks pixel order. The file is read row by row from y = 0, and each pixel is matched to the
// read-back image at the same x and y. With a 24×16 view, rows 0 to 7 count as the top half, where
// most drawn pixels must land.
TEST_F(HostHooks, AScreenshotIsTheSceneTopRowFirst)
{
    open(squareCloud());
    view.width = 24;
    view.height = 16;
    // The square sits in the upper part of the image.
    view.eye = glm::dvec3(0.5, 0.2, 3.0);
    view.target = glm::dvec3(0.5, 0.2, 0.5);
    const auto path = std::filesystem::path(dir.file("shot.ppm"));
    // Kept as a named buffer so it can be overwritten right after the request; the file must still
    // appear at the original path.
    std::wstring wide = path.wstring();
    const Image image = frame([&] {
        savePPMImage(wide.c_str());
        wide.assign(wide.size(), L'x');  // the path was copied at the request
    });
    std::istringstream text(readText(path));
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    text >> magic >> width >> height >> maximum;
    ASSERT_EQ(magic, "P3");
    ASSERT_EQ(width, 24);
    ASSERT_EQ(height, 16);
    ASSERT_EQ(maximum, 255);
    size_t drawn = 0, topHalf = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int rgb[3];
            text >> rgb[0] >> rgb[1] >> rgb[2];
            // A pixel left at the background must be written as 0 0 0 and a drawn pixel as
            // something else, so the two flags must agree at every position.
            const bool background = image.same(x, y, view.background);
            const bool empty = rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0;
            ASSERT_EQ(background, empty) << x << ", " << y;
            if (!empty) {
                // Each non-black value must match the framebuffer pixel at the same x and y; this
                // ties the file's row order to the image's.
                EXPECT_TRUE(image.same(x, y, reinterpret_cast<const uint8_t*>(std::array<uint8_t, 3>{
                                                 uint8_t(rgb[0]), uint8_t(rgb[1]), uint8_t(rgb[2])}.data()), 1));
                ++drawn;
                topHalf += y < height / 2 ? 1 : 0;
            }
        }
    // At least 21 drawn pixels, and more than half of them in rows y < 8.
    EXPECT_GT(drawn, 20u);
    EXPECT_GT(topHalf * 2, drawn);
    // One request, one file.
    std::filesystem::remove(path);
    // A frame with no new request must not write the file again: the earlier request was consumed
    // by its own render.
    frame([] {});
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The parent directories do not exist, so the open fails. The failure is reported on stdout and
// the request is dropped, which the second, silent frame shows.
TEST_F(HostHooks, AnUnopenableScreenshotPathIsReportedAndConsumed)
{
    const auto path = dir.file("missing/dir/shot.ppm");
    testing::internal::CaptureStdout();
    frame([&] { savePPMImage(path.wstring().c_str()); });
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Couldn't open file screenshot file\n"), std::string::npos);
    testing::internal::CaptureStdout();
    frame([] {});
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Couldn't open"), std::string::npos);
}

// A Unity host that hands out its graphics interface and records the calls.
struct FakeUnity {
    // These statics record what the plugin asked of the fake host; nothing resets them, so the
    // counts accumulate over the whole test process.
    static inline UnityInterfaceGUID asked{0, 0};
    static inline IUnityGraphicsDeviceEventCallback registered = nullptr;
    static inline IUnityGraphicsDeviceEventCallback unregistered = nullptr;
    static inline int rendererQueries = 0;

    // Records the requested GUID and returns the graphics table whatever GUID is asked for.
    static IUnityInterface* getInterface(UnityInterfaceGUID guid)
    {
        asked = guid;
        return reinterpret_cast<IUnityInterface*>(&graphics);
    }
    // Counts each renderer query; the comma operator returns 17 after the increment.
    static int getRenderer() { return ++rendererQueries, 17; }  // kUnityGfxRendererOpenGLCore
    static void registerCallback(IUnityGraphicsDeviceEventCallback callback) { registered = callback; }
    static void unregisterCallback(IUnityGraphicsDeviceEventCallback callback) { unregistered = callback; }

    // Filled in the member order of IUnityGraphics: renderer query, register, unregister, with the
    // fourth entry left null.
    static inline IUnityGraphics graphics{&getRenderer, &registerCallback, &unregisterCallback, nullptr};
    // Only the interface lookup is filled; the other three entries are null.
    static inline IUnityInterfaces interfaces{&getInterface, nullptr, nullptr, nullptr};
};

// Loads the plugin against the fake host, then draws once through render() and once through the
// render event, each into its own cleared framebuffer, and requires the same image from both.
TEST_F(HostHooks, TheUnityRenderEventDrawsOneFrame)
{
    open(squareCloud());
    UnityPluginLoad(&FakeUnity::interfaces);
    // The plugin must ask for the graphics interface by these exact GUID halves.
    EXPECT_EQ(FakeUnity::asked.m_GUIDHigh, 0x7CBA0A9CA4DDB544ULL);
    EXPECT_EQ(FakeUnity::asked.m_GUIDLow, 0x8C5AD4926EB17B11ULL);
    ASSERT_NE(FakeUnity::registered, nullptr);
    EXPECT_EQ(FakeUnity::rendererQueries, 1);  // the initialise event, run once at load
    // Driving the registered callback with a shutdown event must not query the renderer again.
    FakeUnity::registered(kUnityGfxDeviceEventShutdown);
    EXPECT_EQ(FakeUnity::rendererQueries, 1);

    TarnixRenderEvent event = GetRenderEventFunc();
    ASSERT_NE(event, nullptr);
    auto& renderer = tarnix::frameRenderer();
    const Image drawn = frame([&] {});
    const Image viaUnity = [&] {
        prepareView(view);
        HostFramebuffer host(view.width, view.height);
        host.clear(view.background);
        host.bind();
        // The event ID passed here, and 0 after the unload, both produce the same frame.
        event(12345);
        return host.read();
    }();
    // lastFrame() now describes the frame drawn by the event, which must be a single point draw.
    EXPECT_EQ(renderer.lastFrame().pointDraws, 1);
    EXPECT_TRUE(viaUnity == drawn);
    // More than 100 pixels differ from the background, so the equality above is not between two
    // empty images.
    EXPECT_GT(viaUnity.countDifferent(view.background), 100u);

    UnityPluginUnload();
    // Unloading must unregister the same callback pointer that was registered at load.
    EXPECT_EQ(FakeUnity::unregistered, FakeUnity::registered);
    // Still draws after the unload: only the device events stop.
    HostFramebuffer host(view.width, view.height);
    host.clear(view.background);
    host.bind();
    event(0);
    EXPECT_TRUE(host.read() == drawn);
}

// Calls GLEW and GLXEW entry points through the linked loader and checks real answers, using
// extension names no driver has as negative controls.
TEST_F(HostHooks, TheReExportedLoaderReachesGlew)
{
    EXPECT_STREQ(reinterpret_cast<const char*>(glewGetErrorString(GLEW_OK)), "No error");
    EXPECT_STREQ(reinterpret_cast<const char*>(glewGetString(GLEW_VERSION)), "2.2.0");
    EXPECT_TRUE(glewIsSupported("GL_VERSION_4_5"));
    EXPECT_TRUE(glewGetExtension("GL_ARB_direct_state_access"));
    EXPECT_FALSE(glewIsSupported("GL_TARNIX_nothing"));
    EXPECT_EQ(glxewInit(), GLenum(GLEW_OK));
    EXPECT_TRUE(glxewIsSupported("GLX_VERSION_1_3"));
    EXPECT_FALSE(glxewGetExtension("GLX_TARNIX_nothing"));
}

// After one normal frame, calls setRenderCamera again, ending with true, in the same context. The
// image must not change, no page may be taken or freed, and the node must not be uploaded again.
TEST_F(HostHooks, ARebuildInTheSameContextKeepsTheUploadedPages)
{
    open(squareCloud());
    const Image before = renderView(view);
    // The free page count after the first frame, when the node already holds its pages.
    const size_t free = tarnix::pointPool().freePageCount();
    prepareView(view);
    const glm::dmat4 v = view.viewMatrix(), p = view.projection();
    const int viewport[4] = {0, 0, view.width, view.height};
    setRenderCamera(0, glm::value_ptr(v), glm::value_ptr(p), viewport, viewport, 0, glm::value_ptr(view.light), true);
    HostFramebuffer host(view.width, view.height);
    host.clear(view.background);
    host.bind();
    render();
    EXPECT_TRUE(host.read() == before);
    EXPECT_EQ(tarnix::pointPool().freePageCount(), free);
    EXPECT_EQ(tarnix::frameRenderer().lastFrame().uploads, 0);
}

// Repeats the same camera call in a second context, where the engine's old GL objects do not
// exist. It requires the same image there, and again after returning to the first context.
TEST_F(HostHooks, ARebuildInANewContextMakesNewObjectsAndLeavesTheHostsAlone)
{
    open(squareCloud());
    const Image before = renderView(view);  // every GL object made in the first context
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
        ExtraContext second;  // the host recreated its context
        ASSERT_TRUE(second.ok());
        // The host's own objects carry the names the engine's objects had in
        // the old context; the rebuild must not delete them.
        GLuint buffers[64], textures[16];
        // 64 buffers and 16 textures are created in the new context before the rebuild; afterwards
        // each must still be a live buffer or texture.
        glCreateBuffers(64, buffers);
        glCreateTextures(GL_TEXTURE_2D, 16, textures);
        const Image again = rebuildAndDraw();
        EXPECT_TRUE(again == before);
        EXPECT_EQ(tarnix::frameRenderer().lastFrame().uploads, 1);  // the node went to the new pool
        for (GLuint b : buffers) EXPECT_TRUE(glIsBuffer(b)) << b;
        for (GLuint t : textures) EXPECT_TRUE(glIsTexture(t)) << t;
        glDeleteBuffers(64, buffers);
        glDeleteTextures(16, textures);
        // Switches back before `second` is destroyed, so the final rebuild runs in the original
        // context.
        GlContext::shared().makeCurrent();
    }
    EXPECT_TRUE(rebuildAndDraw() == before);
}

// Two cases must leave the framebuffer untouched: render() with no camera set, and render() with a
// camera but engineReady cleared.
TEST_F(HostHooks, NothingIsDrawnBeforeTheEngineIsReadyOrACameraIsSet)
{
    open(squareCloud());
    HostFramebuffer host(view.width, view.height);
    host.clear(view.background);
    host.bind();
    render();  // no render camera yet
    EXPECT_EQ(host.read().countDifferent(view.background), 0u);
    prepareView(view);
    tarnix::engine().engineReady = false;
    host.bind();
    render();
    // Restored straight after the draw, so the flag is back on whatever the check below finds.
    tarnix::engine().engineReady = true;
    EXPECT_EQ(host.read().countDifferent(view.background), 0u);
}

} // namespace
