/*
 * Builds the main window and everything drawn in it, then drives its frames. The constructor
 * creates the window and stores this as its GLFW user pointer so the static callbacks can find the
 * app. It then sets up ImGui with its GLFW and OpenGL backends, the Viewer, the background
 * converter and the panel; the destructor takes them down in the reverse order, stopping the
 * engine after the Viewer and before the window. Each input callback hands its event to ImGui
 * first and to the Viewer only when ImGui does not want it. run() paces drawFrame at about 60
 * frames a second, while saveScreenshot draws until the engine's cache stops changing and then
 * writes the back buffer as a PNG.
 */
#include "app/ViewerApp.h"

#include "app/BackgroundConverter.h"
#include "app/ControlPanel.h"
#include "app/Cursors.h"
#include "app/Fonts.h"
#include "app/MainWindow.h"
#include "app/Viewer.h"
#include "core/Utf8.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <stb_image_write.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace viewer {
namespace {

// Returns the pointer the constructor stored with glfwSetWindowUserPointer; it is null until that
// call.
ViewerApp* appOf(GLFWwindow* window) { return static_cast<ViewerApp*>(glfwGetWindowUserPointer(window)); }

// Wall-clock milliseconds, the time base that viewMouseButton passes on for double-click timing.
long long systemMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

ViewerApp::ViewerApp(const Options& options, EngineCalls& engine) : options_(options), engine_(engine)
{
    WindowRequest request;
    request.width = options.width;
    request.height = options.height;
    request.visible = !options.hidden;
    window_ = createMainWindow(request);
    // Without a window nothing else is built, so viewer_ stays null and ok() reports false.
    if (!window_) return;
    setWindowIcon(window_);
    glfwSetWindowUserPointer(window_, this);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    imgui_ = true;
    // No imgui.ini is read or written, so the panel layout is not kept between runs.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsDark();
    float scaleX = 1.0f, scaleY = 1.0f;
    glfwGetWindowContentScale(window_, &scaleX, &scaleY);
    // Font sizes come from the vertical content scale of the window.
    const PanelFonts fonts = loadPanelFonts(scaleY);
    ImGui_ImplGlfw_InitForOpenGL(window_, true);
    ImGui_ImplOpenGL3_Init("#version 410");
    cursors_ = std::make_unique<Cursors>();

    // Our handlers replace the backend's for the wheel, buttons and keys and
    // hand the events on to it themselves.
    glfwSetScrollCallback(window_, &ViewerApp::onScroll);
    glfwSetMouseButtonCallback(window_, &ViewerApp::onMouseButton);
    glfwSetKeyCallback(window_, &ViewerApp::onKey);

    viewer_ = std::make_unique<Viewer>(window_, engine_);
    converter_ = std::make_unique<BackgroundConverter>();
    viewer_->setConverter(converter_.get());
    panel_ = std::make_unique<ControlPanel>(*viewer_, fonts);
    // A cloud named on the command line is opened before the first frame is drawn.
    if (!options.cloud.empty()) openAtStart(options.cloud);
}

ViewerApp::~ViewerApp()
{
    // The panel holds a reference to the Viewer, so it goes first. The Viewer holds a raw pointer
    // to the converter, so that pointer is cleared before the converter is freed.
    panel_.reset();
    if (viewer_) viewer_->setConverter(nullptr);
    converter_.reset();
    // A non-null viewer_ is taken to mean the engine was started and must be shut down.
    const bool engineStarted = viewer_ != nullptr;
    viewer_.reset();
    // The engine stops after the viewer is gone and while its context still
    // exists.
    if (engineStarted) engine_.shutdownEngine();
    cursors_.reset();
    // imgui_ is set only once the ImGui context exists, so a constructor that stopped without a
    // window skips the backend shutdown.
    if (imgui_) {
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
    }
    if (window_) glfwDestroyWindow(window_);
}

void ViewerApp::openAtStart(const std::string& cloud)
{
    if (cloud.rfind("http://", 0) == 0 || cloud.rfind("https://", 0) == 0) {
        viewer_->fields().url = cloud;
        viewer_->openNetworkStream();
    } else {
        viewer_->openLocalFile(cloud);
    }
}

void ViewerApp::onScroll(GLFWwindow* window, double x, double y)
{
    // While ImGui wants the mouse, the wheel goes only to ImGui; otherwise it goes only to the
    // camera.
    if (ImGui::GetIO().WantCaptureMouse)
        ImGui_ImplGlfw_ScrollCallback(window, x, y);
    else if (ViewerApp* app = appOf(window))
        app->viewer_->scroll(y);
}

void ViewerApp::onMouseButton(GLFWwindow* window, int button, int action, int mods)
{
    // ImGui sees every button event, so its record of held buttons follows each press and release
    // even when the view also handles the event.
    ImGui_ImplGlfw_MouseButtonCallback(window, button, action, mods);
    ViewerApp* app = appOf(window);
    if (!app || ImGui::GetIO().WantCaptureMouse) return;
    double x = 0, y = 0;
    glfwGetCursorPos(window, &x, &y);
    int windowWidth = 0, windowHeight = 0, fbWidth = 0, fbHeight = 0;
    glfwGetWindowSize(window, &windowWidth, &windowHeight);
    glfwGetFramebufferSize(window, &fbWidth, &fbHeight);
    // This is framebuffer pixels per window unit: a 1600-pixel framebuffer in an 800-unit window
    // gives 2.0. A zero window width gives 1.0 instead of dividing by zero.
    const float ratio = windowWidth > 0 ? static_cast<float>(fbWidth) / static_cast<float>(windowWidth) : 1.0f;
    const bool leftRelease = button == GLFW_MOUSE_BUTTON_LEFT && action == GLFW_RELEASE;
    // Only a left release reaches the Viewer, and only while a cloud is open (id not -1). Any
    // other button event over the view puts focus back on the panel's focused text field, if there
    // is one.
    if (leftRelease && app->viewer_->cloudId() != -1)
        app->viewer_->viewMouseButton(button, false, x, y, ratio, systemMilliseconds());
    else if (app->panel_->focusedField() != 0)
        app->panel_->refocusField();
}

void ViewerApp::onKey(GLFWwindow* window, int key, int scancode, int action, int mods)
{
    ImGui_ImplGlfw_KeyCallback(window, key, scancode, action, mods);
    ViewerApp* app = appOf(window);
    if (!app || ImGui::GetIO().WantCaptureKeyboard) return;
    // Auto-repeat events are dropped, so shiftKey sees one press and one release.
    if ((key == GLFW_KEY_LEFT_SHIFT || key == GLFW_KEY_RIGHT_SHIFT) && action != GLFW_REPEAT)
        app->viewer_->shiftKey(action == GLFW_PRESS);
}

void ViewerApp::drawFrame()
{
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    const ImGuiIO& io = ImGui::GetIO();

    CameraInput input;
    input.time = glfwGetTime();
    // Mouse buttons count for the camera only when ImGui is not using the mouse, so dragging a
    // widget does not also move the view.
    if (!io.WantCaptureMouse) {
        input.left = glfwGetMouseButton(window_, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS;
        input.right = glfwGetMouseButton(window_, GLFW_MOUSE_BUTTON_RIGHT) == GLFW_PRESS;
        input.middle = glfwGetMouseButton(window_, GLFW_MOUSE_BUTTON_MIDDLE) == GLFW_PRESS;
    }
    glfwGetCursorPos(window_, &input.x, &input.y);
    // The WASD keys are read only while no text field is taking typed input.
    if (!io.WantTextInput) {
        input.w = glfwGetKey(window_, GLFW_KEY_W) == GLFW_PRESS;
        input.a = glfwGetKey(window_, GLFW_KEY_A) == GLFW_PRESS;
        input.s = glfwGetKey(window_, GLFW_KEY_S) == GLFW_PRESS;
        input.d = glfwGetKey(window_, GLFW_KEY_D) == GLFW_PRESS;
    }
    // Left shift is read even while a text field has focus.
    input.leftShift = glfwGetKey(window_, GLFW_KEY_LEFT_SHIFT) == GLFW_PRESS;

    int width = 0, height = 0;
    glfwGetFramebufferSize(window_, &width, &height);
    // A zero-sized framebuffer skips the 3D view, but the panel is still built and rendered.
    if (width > 0 && height > 0) viewer_->drawContents(width, height, input);

    panel_->draw();
    ImGui::Render();
    // ImGui is drawn over the whole framebuffer, whatever viewport the 3D pass left set.
    glViewport(0, 0, width, height);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    cursors_->update(window_);
}

int ViewerApp::run()
{
    // With a screenshot path, the interactive loop below never runs.
    if (!options_.screenshot.empty()) return saveScreenshot();
    using Clock = std::chrono::steady_clock;
    // 16667 µs is one frame at 60 Hz. Sleeping until a fixed time after the frame began keeps that
    // rate whatever the frame cost, and skips the sleep when the frame overran.
    const auto period = std::chrono::microseconds(16667);
    while (!glfwWindowShouldClose(window_)) {
        const auto begun = Clock::now();
        glfwPollEvents();
        drawFrame();
        glfwSwapBuffers(window_);
        std::this_thread::sleep_until(begun + period);
    }
    return 0;
}

int ViewerApp::saveScreenshot()
{
    // Frames until no node has entered or left the engine's cache for half
    // a second after any conversion ended (or ten minutes have passed), then
    // one more to save.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(600);
    auto quietSince = Clock::now();
    // Starting at -1 makes the first count read count as a change, which restarts the quiet timer.
    int64_t seen = -1;
    int frames = 0;
    while (Clock::now() < deadline) {
        glfwPollEvents();
        drawFrame();
        glfwSwapBuffers(window_);
        ++frames;
        const int64_t now = engine_.cacheEventCount();
        if (viewer_->conversion().state == Conversion::State::Running) {
            // A point cloud is still being converted: the view has not begun.
            quietSince = Clock::now();
        } else if (now != seen) {
            seen = now;
            quietSince = Clock::now();
        } else if (frames > 10 && Clock::now() - quietSince > std::chrono::milliseconds(500)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    // One more frame is drawn and read from the back buffer before any swap, so the saved picture
    // is exactly that frame.
    drawFrame();
    int width = 0, height = 0;
    glfwGetFramebufferSize(window_, &width, &height);
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4);
    glReadBuffer(GL_BACK);
    // A pack alignment of 1 keeps the rows tight, matching the width * 4 stride given to
    // stbi_write_png.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // Alpha is forced to 255, so the PNG is opaque whatever alpha the frame left behind.
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    // OpenGL returns the bottom row first, so flipping on write puts the top row first in the PNG.
    stbi_flip_vertically_on_write(1);
    if (!stbi_write_png(options_.screenshot.c_str(), width, height, 4, pixels.data(), width * 4)) {
        std::fprintf(stderr, "QRNViewer: cannot write %s\n", options_.screenshot.c_str());
        return 1;
    }
    std::printf("%s: %d x %d\n", options_.screenshot.c_str(), width, height);
    return 0;
}

} // namespace viewer
