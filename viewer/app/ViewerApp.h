#pragma once
// The running program: the window, ImGui with its GLFW and OpenGL backends,
// the Viewer and its Control Panel, the input callbacks and the frame loop.
#include "core/Options.h"

#include <memory>

struct GLFWwindow;

namespace viewer {

class Viewer;
class ControlPanel;
class Cursors;
class EngineCalls;
class BackgroundConverter;

class ViewerApp {
public:
    // glfwInit must have succeeded; ok() tells whether a window exists.
    ViewerApp(const Options& options, EngineCalls& engine);
    ~ViewerApp();
    bool ok() const { return viewer_ != nullptr; }

    // Runs until the window is closed (or, with a screenshot, until it is
    // saved). Returns the program's exit code.
    int run();
    // Draws one frame into the back buffer without showing it.
    void drawFrame();
    Viewer& viewer() { return *viewer_; }
    GLFWwindow* window() { return window_; }

private:
    static void onScroll(GLFWwindow* window, double x, double y);
    static void onMouseButton(GLFWwindow* window, int button, int action, int mods);
    static void onKey(GLFWwindow* window, int key, int scancode, int action, int mods);
    void openAtStart(const std::string& cloud);
    int saveScreenshot();

    Options options_;
    EngineCalls& engine_;
    GLFWwindow* window_ = nullptr;
    std::unique_ptr<Viewer> viewer_;
    std::unique_ptr<ControlPanel> panel_;
    std::unique_ptr<Cursors> cursors_;
    std::unique_ptr<BackgroundConverter> converter_;
    bool imgui_ = false;
};

} // namespace viewer
