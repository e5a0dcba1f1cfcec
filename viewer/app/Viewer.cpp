/*
 * Drives each frame of the 3D view. drawContents polls a running conversion and clears the
 * framebuffer. It derives the far plane and projection from the cloud's bounding box, updates the
 * camera, passes camera and clip box to the engine and renders, then draws the grid and logo
 * overlays. Setters store a render setting and, where needed, resend the cloud's properties, which
 * also marks the camera for resending. A left click released over the view is queued and handled
 * after the next render: it recentres the view, or, with Shift held, moves the clip box centre.
 */
#include "app/Viewer.h"

#include "core/FrameMath.h"
#include "core/SliderRule.h"
#include "core/UpdateNotice.h"
#include "gl/Overlays.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cmath>

namespace viewer {

Viewer::Viewer(GLFWwindow* window, EngineCalls& engine, bool withOverlays)
    : window_(window), engine_(engine), animator_(camera_)
{
    // The update check runs before the engine is initialised; a notice, if any, appears as an
    // information message.
    if (auto notice = checkForUpdate(engine_, updateSite(), kViewerVersion))
        messages_.post({Message::Kind::Information, "Update", *notice});
    resetView();
    if (withOverlays) overlays_ = std::make_unique<Overlays>();
    engine_.initEngine();
}

Viewer::~Viewer() = default;

void Viewer::drawContents(int fbWidth, int fbHeight, const CameraInput& input)
{
    pollConversion();
    glEnable(GL_DEPTH_TEST);
    glClearDepth(1.0);
    glViewport(0, 0, fbWidth, fbHeight);
    glClearColor(0.3f, 0.3f, 0.32f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    viewport_ = {0, 0, fbWidth, fbHeight};
    // With super-sampling the engine viewport is twice the framebuffer size, so 1200 x 900 becomes
    // 2400 x 1800, while viewport_ keeps the displayed size.
    scaledViewport_ = {0, 0, fbWidth * settings_.superSample, fbHeight * settings_.superSample};
    const glm::vec3 centre = camera_.centre();
    const glm::vec3 eyeBefore = camera_.eye();
    const glm::vec3 look = centre - eyeBefore;
    // The light points along the viewing direction, taken from the eye as it was before this
    // frame's camera update.
    light_ = {look.x, look.y, look.z};

    double box[6] = {0, 0, 0, 0, 0, 0};
    if (cloudId_ != -1) engine_.getBoundingBox(cloudId_, box);
    // The far distance and projection use the eye before the update, while the view matrix below
    // uses the updated camera.
    far_ = viewer::farDistance(eyeBefore, centre, box);
    projection_ = projectionMatrix(fbWidth, fbHeight, kNearDistance, far_);

    const glm::mat4 view = camera_.update(input);
    // Copies glm's column-major matrix in column order, so view_[4] holds column 1, row 0.
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) view_[col * 4 + row] = view[col][row];
    const glm::vec3 eyeNow = camera_.eye();
    const double eye[3] = {eyeNow.x, eyeNow.y, eyeNow.z};

    // After a settings change the camera is sent twice this frame: first with a width 10 pixels
    // smaller, then with the true width.
    if (cameraChanged_) {
        cameraChanged_ = false;
        engine_.setCamera(0, view_.data(), projection_.data(), eye, 1.0, viewport_[2] - 10, false, false);
    }
    engine_.setCamera(0, view_.data(), projection_.data(), eye, 1.0, viewport_[2], false, false);
    engine_.setRenderCamera(0, view_.data(), projection_.data(), scaledViewport_.data(), viewport_.data(),
                            settings_.lighting, light_.data(), false);
    if (settings_.clipBoxOn) {
        const auto planes = clipPlanes(settings_.clipCentre, settings_.clipHalfSize);
        // With Shift held the box gets alpha 50 and mode 1; otherwise alpha 0 and mode 2.
        const float colour[4] = {255.0f, 0.0f, 0.0f, shiftHeld_ ? 50.0f : 0.0f};
        engine_.activateClipBox(planes.data(), colour, shiftHeld_ ? 1 : 2);
    }
    engine_.render();
    // The pick runs after render, using this frame's view and projection. -1 in the first
    // coordinate means no pick is queued.
    if (pendingPick_[0] != -1) {
        resolvePick();
        pendingPick_ = {-1, -1};
    }

    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (overlays_) {
        if (settings_.grid) overlays_->drawGrid(view_, projection_, kNearDistance, far_);
        // Depth testing stays off until the next drawContents enables it again.
        glDisable(GL_DEPTH_TEST);
        overlays_->drawLogo(fbWidth, fbHeight);
    } else {
        glDisable(GL_DEPTH_TEST);
    }
}

void Viewer::resolvePick()
{
    // The result starts at a large preset value; a hit with any non-finite coordinate is ignored
    // below.
    double result[4] = {2147483647.0, 2147483647.0, 2147483647.0, 2147483647.0};
    uint8_t attributes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // Click positions are in framebuffer pixels and are scaled by superSample to match the engine
    // viewport.
    const int hit = engine_.findClosestPoint(view_.data(), projection_.data(), scaledViewport_.data(),
                                             pendingPick_[0] * settings_.superSample,
                                             pendingPick_[1] * settings_.superSample, result, attributes);
    if (hit == -1) return;
    if (!std::isfinite(result[0]) || !std::isfinite(result[1]) || !std::isfinite(result[2])) return;
    const glm::vec3 point(static_cast<float>(result[0]), static_cast<float>(result[1]),
                          static_cast<float>(result[2]));
    if (shiftHeld_) {
        settings_.clipCentre = {point.x, point.y, point.z};
        cameraChanged_ = true;
    } else {
        animator_.centerView(point);
    }
}

void Viewer::applyRenderProperties()
{
    // Brightness, contrast and the trailing colour values are passed as zero. X-ray on gives
    // opacity 3, off gives 0.
    engine_.setPointCloudProperties(cloudId_, settings_.quality, settings_.pointSize, settings_.pointRatio,
                                    settings_.colourMode, settings_.filling, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                    settings_.xray * 3, false, false, 1000.0f, 0.02f, 0.0f, 0.0f, true, 0.0f, 0.0f,
                                    0.0f, 0.0f);
    cameraChanged_ = true;
}

void Viewer::resetView()
{
    double box[6] = {0, 0, 0, 0, 0, 0};
    if (cloudId_ != -1) {
        engine_.getBoundingBox(cloudId_, box);
        // The cloud is placed before the camera fits the box size; with no cloud open, the
        // all-zero box is fitted.
        const auto placement = cloudPlacement(box);
        engine_.setPointCloudPosition(cloudId_, placement.data());
    }
    camera_.fit(fitSize(box));
}

void Viewer::viewMouseButton(int button, bool pressed, double x, double y, float pixelRatio, long long ms)
{
    // Only a left-button release with a cloud open counts; clicks_ decides whether the release
    // completes a click.
    if (cloudId_ == -1 || button != GLFW_MOUSE_BUTTON_LEFT || pressed) return;
    if (clicks_.release(ms, static_cast<int>(x), static_cast<int>(y)))
        pendingPick_ = {static_cast<int>(x * pixelRatio), static_cast<int>(y * pixelRatio)};
}

void Viewer::shiftKey(bool pressed)
{
    if (pressed) {
        // Shift takes effect only while the clip box is on; releasing it always clears it.
        if (settings_.clipBoxOn) shiftHeld_ = true;
    } else {
        shiftHeld_ = false;
    }
    cameraChanged_ = true;
}

void Viewer::setColourMode(int mode)
{
    settings_.colourMode = mode;
    applyRenderProperties();
}

void Viewer::setFilling(bool on)
{
    settings_.filling = on;
    applyRenderProperties();
}

void Viewer::setLighting(bool on)
{
    settings_.lighting = on ? 1 : 0;
    applyRenderProperties();
}

void Viewer::setXray(bool on)
{
    settings_.xray = on ? 1 : 0;
    applyRenderProperties();
}

// No properties are resent; the next drawContents uses the new factor.
void Viewer::setSuperSample(bool on) { settings_.superSample = on ? 2 : 1; }

void Viewer::setClipBox(bool on)
{
    settings_.clipBoxOn = on;
    cameraChanged_ = true;
}

void Viewer::setClipHalfSize(int axis, float value)
{
    if (axis >= 0 && axis < 3 && std::isfinite(value)) settings_.clipHalfSize[axis] = value;
}

std::string Viewer::moveSlider(int index, float position, float scale)
{
    // sliderValue maps the position to a value and its text. Index 0 stores quality as an int, 1
    // the point size, and any other index the point ratio.
    const SliderValue v = sliderValue(position, scale);
    if (index == 0)
        settings_.quality = static_cast<int>(v.value);
    else if (index == 1)
        settings_.pointSize = v.value;
    else
        settings_.pointRatio = v.value;
    applyRenderProperties();
    return v.text;
}

void Viewer::setFullscreen(bool on)
{
    if (!window_ || on == fullscreen_) return;
    if (on) {
        // The position and size are saved before going fullscreen so that leaving fullscreen
        // restores them.
        glfwGetWindowPos(window_, &savedWindow_[0], &savedWindow_[1]);
        glfwGetWindowSize(window_, &savedWindow_[2], &savedWindow_[3]);
        GLFWmonitor* monitor = glfwGetPrimaryMonitor();
        const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
        // Without a primary monitor or video mode nothing changes, and fullscreen_ keeps its old
        // value.
        if (!mode) return;
        glfwSetWindowMonitor(window_, monitor, 0, 0, mode->width, mode->height, GLFW_DONT_CARE);
    } else {
        glfwSetWindowMonitor(window_, nullptr, savedWindow_[0], savedWindow_[1], savedWindow_[2], savedWindow_[3],
                             GLFW_DONT_CARE);
    }
    fullscreen_ = on;
}

} // namespace viewer
