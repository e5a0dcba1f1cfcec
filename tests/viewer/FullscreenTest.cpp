// The "Fullscreen" check box: the window covers the primary monitor and
// comes back to where it was.
#include "ViewerFixture.h"

TEST(Fullscreen, CoversThePrimaryMonitorAndReturns)
{
    // sharedWindow initialises GLFW, and the monitor queries below depend on that.
    ASSERT_NE(viewertest::sharedWindow(), nullptr) << "no OpenGL 4.5 context (is the display up?)";
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    // A machine without a monitor or video mode skips the test instead of failing it.
    if (!mode) GTEST_SKIP() << "no monitor";
    viewer::WindowRequest request;
    request.width = 320;
    request.height = 240;
    request.visible = true;
    GLFWwindow* window = viewer::createMainWindow(request);
    ASSERT_NE(window, nullptr);
    {
        viewertest::RecordingEngine engine;
        viewer::Viewer v(window, engine, false);
        v.setFullscreen(true);
        EXPECT_TRUE(v.fullscreen());
        EXPECT_EQ(glfwGetWindowMonitor(window), monitor);
        int w = 0, h = 0;
        glfwGetWindowSize(window, &w, &h);
        EXPECT_EQ(w, mode->width);
        EXPECT_EQ(h, mode->height);
        v.setFullscreen(false);
        EXPECT_FALSE(v.fullscreen());
        EXPECT_EQ(glfwGetWindowMonitor(window), nullptr);
        glfwGetWindowSize(window, &w, &h);
        // Leaving fullscreen must bring back the windowed size 320x240 requested above.
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 240);
    }
    glfwDestroyWindow(window);
    // The shared context is made current again so later tests in this process can draw into it.
    glfwMakeContextCurrent(viewertest::sharedWindow());
}
