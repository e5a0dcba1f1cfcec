#pragma once
// A Viewer over a recording engine in a hidden window with a real OpenGL
// context (under Xvfb when there is no display).
#include "RecordingEngine.h"
#include "app/MainWindow.h"
#include "app/Viewer.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <memory>

namespace viewertest {

inline GLFWwindow* sharedWindow()
{
    static GLFWwindow* window = [] {
        if (!glfwInit()) return static_cast<GLFWwindow*>(nullptr);
        viewer::WindowRequest request;
        request.width = 400;
        request.height = 300;
        request.visible = false;
        return viewer::createMainWindow(request);
    }();
    return window;
}

class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = sharedWindow();
        if (!window) GTEST_SKIP() << "no OpenGL 4.5 context";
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
