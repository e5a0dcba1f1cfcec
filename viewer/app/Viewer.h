#pragma once
// The main window's logic: the state the control panel edits, the camera,
// the per-frame sequence of engine calls, the open actions and the pick
// that re-centres the view. Engine calls go through EngineCalls, all on the
// thread that owns the window's OpenGL context.
#include "core/CameraInput.h"
#include "core/CenterAnimator.h"
#include "core/CloudConverter.h"
#include "core/DoubleClick.h"
#include "core/EngineCalls.h"
#include "core/MessageQueue.h"
#include "core/OrbitCamera.h"
#include "core/ViewerSettings.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

struct GLFWwindow;

namespace viewer {

class Overlays;

// What the panel's text fields and file list hold.
struct PanelFields {
    std::string userName = "Username";
    std::string password = "Password";
    std::string url;
    std::string fileName;
    std::string pointCount = "0";
    std::vector<std::string> cloudFiles;
    std::vector<bool> cloudChecked;
};

class Viewer {
public:
    // window may be null (no overlays, no full screen); overlays are drawn
    // only when withOverlays is true and a GL context is current.
    Viewer(GLFWwindow* window, EngineCalls& engine, bool withOverlays = true);
    ~Viewer();

    // One frame into the bound framebuffer of fbWidth x fbHeight pixels.
    void drawContents(int fbWidth, int fbHeight, const CameraInput& input);
    void applyRenderProperties();
    void resetView();

    // A left/right/middle button event over the 3D view (not taken by a
    // widget); x, y window coordinates, pixelRatio framebuffer pixels per
    // window unit, ms the system clock.
    void viewMouseButton(int button, bool pressed, double x, double y, float pixelRatio, long long ms);
    // Shift pressed or released outside the text fields.
    void shiftKey(bool pressed);
    void scroll(double offsetY) { camera_.scroll(offsetY); }

    // The open actions.
    void openLocalFile(const std::string& path);
    void openNetworkStream();
    void refreshCloudFiles();
    void openCloudFile(size_t index, bool checked);
    // Point clouds that are not QRN files are converted by this (when set)
    // and opened once converted.
    void setConverter(CloudConverter* converter) { converter_ = converter; }
    // Opens a finished conversion or reports a failed one; once a frame.
    void pollConversion();
    const Conversion& conversion() const { return conversion_; }
    // Login fields committed.
    void commitUserName(const std::string& value);
    void commitPassword(const std::string& value);

    // Panel actions on the settings.
    void setColourMode(int mode);
    void setFilling(bool on);
    void setLighting(bool on);
    void setXray(bool on);
    void setSuperSample(bool on);
    void setClipBox(bool on);
    void setFirstPerson(bool on) { camera_.setFirstPerson(on); }
    void setGrid(bool on) { settings_.grid = on; }
    void setFullscreen(bool on);
    void setClipHalfSize(int axis, float value);
    // index 0 quality, 1 point size, 2 point ratio; returns the text shown.
    std::string moveSlider(int index, float position, float scale);

    const ViewerSettings& settings() const { return settings_; }
    PanelFields& fields() { return fields_; }
    MessageQueue& messages() { return messages_; }
    OrbitCamera& camera() { return camera_; }
    CenterAnimator& animator() { return animator_; }
    int cloudId() const { return cloudId_; }
    bool shiftHeld() const { return shiftHeld_; }
    bool fullscreen() const { return fullscreen_; }
    std::array<int, 2> pendingPick() const { return pendingPick_; }
    const std::array<double, 16>& view() const { return view_; }
    const std::array<double, 16>& projection() const { return projection_; }
    double farDistance() const { return far_; }

private:
    void showOpenError(int id);
    void closeOpenCloud();
    void resolvePick();
    void showPointCount();
    void loadQrnFile(const std::string& path);

public:
    bool credentialsChanged() const { return credentialsChanged_; }

private:

    GLFWwindow* window_;
    EngineCalls& engine_;
    ViewerSettings settings_;
    OrbitCamera camera_;
    CenterAnimator animator_;
    DoubleClick clicks_;
    MessageQueue messages_;
    PanelFields fields_;
    std::unique_ptr<Overlays> overlays_;
    CloudConverter* converter_ = nullptr;
    Conversion conversion_;

    int cloudId_ = -1;
    std::array<int, 2> pendingPick_{-1, -1};
    std::array<double, 16> view_{};
    std::array<double, 16> projection_{};
    std::array<int, 4> viewport_{};
    std::array<int, 4> scaledViewport_{};
    std::array<float, 3> light_{0.0f, 0.0f, 1.0f};
    double far_ = 100.0;
    bool cameraChanged_ = false;
    bool credentialsChanged_ = false;
    std::string password_;
    bool shiftHeld_ = false;
    bool fullscreen_ = false;
    std::array<int, 4> savedWindow_{};
};

} // namespace viewer
