#pragma once
// A Viewer over a recording engine in a hidden window with a real OpenGL
// context (under Xvfb when there is no display).
#include "RecordingEngine.h"
#include "app/MainWindow.h"
#include "app/Viewer.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace viewertest {

// The display may still be starting (xvfb-run on a loaded machine): the
// window is asked for again for up to ten seconds before the tests fail.
inline GLFWwindow* sharedWindow()
{
    static GLFWwindow* window = [] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            if (glfwInit()) {
                viewer::WindowRequest request;
                request.width = 400;
                request.height = 300;
                request.visible = false;
                if (GLFWwindow* made = viewer::createMainWindow(request)) return made;
                glfwTerminate();
            }
            if (std::chrono::steady_clock::now() > until) return static_cast<GLFWwindow*>(nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }();
    return window;
}

class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = sharedWindow();
        ASSERT_NE(window, nullptr) << "no OpenGL 4.5 context (is the display up?)";
        glfwMakeContextCurrent(window);
        viewer = std::make_unique<viewer::Viewer>(window, engine);
    }

    void frame(int width = 400, int height = 300, viewer::CameraInput input = {})
    {
        input.time = time += 0.016;
        viewer->drawContents(width, height, input);
    }

    RecordingEngine engine;
    GLFWwindow* window = nullptr;
    std::unique_ptr<viewer::Viewer> viewer;
    double time = 0.0;
};

} // namespace viewertest
