#pragma once
// The floating "Control Panel": opening clouds, the cloud account, render
// settings and file information, drawn with ImGui every frame over the
// viewer's picture. Widget actions call the Viewer.
#include "app/FileDialog.h"
#include "app/Fonts.h"

#include <array>
#include <string>

namespace viewer {

class Viewer;

class ControlPanel {
public:
    ControlPanel(Viewer& viewer, PanelFonts fonts);
    void draw();
    // The text field that has the keyboard focus: 0 none, 1 user name, 2
    // password, 3 the URL (sampled while drawing).
    int focusedField() const { return focusedField_; }
    // A click in the 3D view while a text field has the focus keeps the
    // focus there and selects the field's whole text (next frame).
    void refocusField() { refocus_ = focusedField_; }

private:
    void drawHelpPopup();
    void drawCloudSection();
    void drawOptionsPopup();
    void drawSlider(const char* name, const char* units, float scale, int index);
    void drawFileInfo();
    void drawMessages();
    void drawConversion();
    void labelBold(const char* text);
    // Focus and select-all flags for text field n when it is to be refocused.
    int refocusFlags(int n);

    Viewer& viewer_;
    PanelFonts fonts_;
    FileDialog dialog_;
    // Check boxes whose state the viewer does not keep itself.
    bool fullscreen_ = false;
    bool firstPerson_ = false;
    std::array<float, 3> sliderPosition_{0.5f, 0.2f, 0.5f};
    std::array<std::string, 3> sliderText_{"100", "2", "5"};
    std::string userField_ = "Username";
    std::string passwordField_ = "Password";
    bool focusPassword_ = false;
    bool openCloudPopup_ = false;
    int focusedField_ = 0;
    int refocus_ = 0;
    int selectAllField_ = 0;
    int selectAllFrames_ = 0;
};

} // namespace viewer
