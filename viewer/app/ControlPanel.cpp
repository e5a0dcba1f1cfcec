/*
 * Draws the viewer's control panel with Dear ImGui each frame and turns each widget change into a
 * call on the Viewer, which owns the settings, fields and message queue shown here. draw lays out
 * the panel section by section. After closing it, draw adds the file dialog, the conversion
 * progress and the front message as separate windows. The panel keeps its own copies of text the
 * viewer takes only on commit (user name, password, slider labels). focusedField_ is reset each
 * frame and set to 1, 2 or 3 while the user, password or URL field is active. refocus_ asks
 * refocusFlags to hand one of them the keyboard back.
 */
#include "app/ControlPanel.h"

#include "app/Viewer.h"

#include <imgui.h>
#include <imgui_stdlib.h>

namespace viewer {
namespace {

// Clickable widgets show the hand cursor.
void handCursor()
{
    // Applies to the widget drawn just before, so it is called right after each one.
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

// Returns whether the button was pressed, so callers can also refresh data as the popup opens.
bool popupButton(const char* label, const char* popup)
{
    const bool pressed = ImGui::Button(label);
    handCursor();
    if (pressed) ImGui::OpenPopup(popup);
    return pressed;
}

} // namespace

ControlPanel::ControlPanel(Viewer& viewer, PanelFonts fonts)
    : viewer_(viewer), fonts_(fonts),
      dialog_({{"QRN", "Mireth Point Cloud"},
               {"QRNR", "Mireth Point Cloud (RAW)"},
               {"QRNX", "Mireth Point Cloud (TARNIX)"},
               {"LAS;PLY;XYZ;TXT", "Point clouds"}})
{
}

void ControlPanel::labelBold(const char* text)
{
    if (fonts_.sansBold) ImGui::PushFont(fonts_.sansBold);
    ImGui::TextUnformatted(text);
    if (fonts_.sansBold) ImGui::PopFont();
}

// Must be called just before the field's InputText, since SetKeyboardFocusHere targets the next
// widget. For refocus_ = 2 with the mouse up, the first call focuses field 2 and returns
// AutoSelectAll. The second call uses up selectAllFrames_ and returns it again; later calls return
// 0.
int ControlPanel::refocusFlags(int n)
{
    // Only once the click is over: ImGui takes the focus away when it sees
    // the press outside its windows.
    // The field takes the focus in the frame after the request, so it asks
    // for its whole text to be selected in both.
    if (selectAllField_ == n && selectAllFrames_ > 0) {
        --selectAllFrames_;
        return ImGuiInputTextFlags_AutoSelectAll;
    }
    if (refocus_ != n || ImGui::IsAnyMouseDown()) return 0;
    refocus_ = 0;
    selectAllField_ = n;
    selectAllFrames_ = 1;
    ImGui::SetKeyboardFocusHere();
    return ImGuiInputTextFlags_AutoSelectAll;
}

void ControlPanel::draw()
{
    ImGuiStyle& style = ImGui::GetStyle();
    // The style is global, so it is set every frame and applies to every window drawn afterwards.
    style.Colors[ImGuiCol_WindowBg] = ImVec4(45 / 255.0f, 45 / 255.0f, 45 / 255.0f, 220 / 255.0f);
    style.FrameRounding = 5.0f;
    ImGui::SetNextWindowPos(ImVec2(15, 15), ImGuiCond_FirstUseEver);
    // The panel is more opaque while any ImGui window has focus: 220 rather than 150 out of 255.
    ImGui::SetNextWindowBgAlpha(ImGui::IsWindowFocused(ImGuiFocusedFlags_AnyWindow) ? 220 / 255.0f : 150 / 255.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(15, 15));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
    ImGui::Begin("Control Panel", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::PopStyleVar(2);
    // Cleared before the fields are drawn; whichever text field is active sets it again below.
    focusedField_ = 0;

    popupButton((std::string(kIconHelp) + " Help").c_str(), "HelpPopup");
    drawHelpPopup();

    labelBold("File");
    if (ImGui::Button((std::string(kIconOpen) + " Open").c_str())) dialog_.open();
    handCursor();

    drawCloudSection();

    labelBold("Network URL");
    ImGui::SetNextItemWidth(200);
    ImGui::InputText("##url", &viewer_.fields().url, refocusFlags(3));
    if (ImGui::IsItemActive()) focusedField_ = 3;
    if (ImGui::Button((std::string(kIconStream) + " Stream").c_str())) viewer_.openNetworkStream();
    handCursor();

    labelBold("Render");
    static const char* modes[] = {"Intensity", "RGB", "Ramp"};
    int mode = viewer_.settings().colourMode;
    ImGui::SetNextItemWidth(200);
    // The combo index is the colour mode: 0 intensity, 1 RGB, 2 ramp.
    if (ImGui::Combo("##render", &mode, modes, 3)) viewer_.setColourMode(mode);
    handCursor();
    popupButton("Options", "OptionsPopup");
    drawOptionsPopup();

    // Indexes 0 to 2 select the slider's stored position and text, and the scale goes to
    // moveSlider.
    drawSlider("Quality", "%", 200.0f, 0);
    drawSlider("Point Size", "pt", 10.0f, 1);
    drawSlider("Point Ratio", "pt", 10.0f, 2);
    drawFileInfo();
    ImGui::End();

    // Drawn after End so these windows stand apart from the panel.
    if (auto chosen = dialog_.draw()) viewer_.openLocalFile(*chosen);
    drawConversion();
    drawMessages();
}

void ControlPanel::drawConversion()
{
    const Conversion& c = viewer_.conversion();
    if (c.state != Conversion::State::Running) return;
    const ImVec2 size = ImGui::GetMainViewport()->Size;
    // The pivot (0.5, 1) anchors the window's bottom centre 40 px above the bottom of the
    // viewport.
    ImGui::SetNextWindowPos(ImVec2(size.x * 0.5f, size.y - 40), ImGuiCond_Always, ImVec2(0.5f, 1.0f));
    ImGui::SetNextWindowSize(ImVec2(420, 0));
    ImGui::Begin("Converting", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    ImGui::Text("%s", c.source.c_str());
    // With a negative fraction the bar sweeps instead, using the fractional part of half the time.
    // At 3.4 s that is 1.7, a bar at 0.7, and it repeats every 2 s.
    if (c.fraction >= 0)
        ImGui::ProgressBar(c.fraction, ImVec2(-1, 0), c.stage.c_str());
    else
        ImGui::ProgressBar(static_cast<float>(ImGui::GetTime() * 0.5 - static_cast<long long>(ImGui::GetTime() * 0.5)),
                           ImVec2(-1, 0), c.stage.c_str());
    ImGui::End();
}

void ControlPanel::drawHelpPopup()
{
    ImGui::SetNextWindowSize(ImVec2(200, 250));
    if (!ImGui::BeginPopup("HelpPopup")) return;
    if (fonts_.heading) ImGui::PushFont(fonts_.heading);
    ImGui::TextUnformatted("Controls");
    if (fonts_.heading) ImGui::PopFont();
    ImGui::TextWrapped("Rotate: Left Button");
    ImGui::TextWrapped("Move: Right Button");
    ImGui::TextWrapped("Zoom: Wheel");
    ImGui::TextWrapped("Center: Double Left Click");
    ImGui::Spacing();
    if (fonts_.heading) ImGui::PushFont(fonts_.heading);
    ImGui::TextUnformatted("Clipbox");
    if (fonts_.heading) ImGui::PopFont();
    ImGui::TextWrapped("Move: Shift + Double Left Click");
    ImGui::EndPopup();
}

void ControlPanel::drawCloudSection()
{
    labelBold("Cirrupa");
    PanelFields& fields = viewer_.fields();

    // A field's value counts as committed only when it differs from the
    // last committed one, so Enter on unchanged credentials logs in no
    // second time. Tab acts as Enter does in both fields.
    const bool tab = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab), false);
    ImGui::SetNextItemWidth(200);
    // InputText returns true on Enter. Tab counts only while the field is active or in the frame
    // it loses focus.
    const bool userEntered =
        ImGui::InputText("##user", &userField_, ImGuiInputTextFlags_EnterReturnsTrue | refocusFlags(1)) ||
                             (tab && (ImGui::IsItemActive() || ImGui::IsItemDeactivated()));
    // Leaving the field after an edit also commits, but only a name that differs from the
    // committed one.
    if ((userEntered || ImGui::IsItemDeactivatedAfterEdit()) && userField_ != fields.userName)
        viewer_.commitUserName(userField_);
    if (userEntered) {
        passwordField_.clear();
        // Entering a name clears the password and focuses that field in this same frame, because
        // the request below comes before its InputText.
        focusPassword_ = true;
    }
    if (ImGui::IsItemActive()) focusedField_ = 1;

    ImGui::SetNextItemWidth(200);
    if (focusPassword_) {
        ImGui::SetKeyboardFocusHere();
        focusPassword_ = false;
    }
    const bool passwordEntered =
        ImGui::InputText("##password", &passwordField_, ImGuiInputTextFlags_EnterReturnsTrue | refocusFlags(2)) ||
        (tab && (ImGui::IsItemActive() || ImGui::IsItemDeactivated()));
    // Kept apart from passwordEntered so that Enter followed by losing focus commits only once.
    const bool passwordLeft = !passwordEntered && ImGui::IsItemDeactivatedAfterEdit();
    if (ImGui::IsItemActive()) focusedField_ = 2;
    if ((passwordEntered || passwordLeft) && passwordField_ != fields.password) {
        viewer_.commitPassword(passwordField_);
        // The field then shows whatever the viewer stored as the password.
        passwordField_ = fields.password;
    }
    // Enter or Tab on the password refreshes and opens the list even if the password did not
    // change.
    if (passwordEntered) {
        viewer_.refreshCloudFiles();
        openCloudPopup_ = true;
    }

    if (popupButton("Cirrupa Files", "CloudPopup")) viewer_.refreshCloudFiles();
    // Opened here, in the same ID scope as BeginPopup, since both must resolve the same popup ID.
    if (openCloudPopup_) {
        ImGui::OpenPopup("CloudPopup");
        openCloudPopup_ = false;
    }
    ImGui::SetNextWindowSize(ImVec2(400, 600));
    if (ImGui::BeginPopup("CloudPopup")) {
        // A failed login shows its message box instead of the list.
        if (!viewer_.messages().empty()) ImGui::CloseCurrentPopup();
        for (size_t i = 0; i < fields.cloudFiles.size(); ++i) {
            // cloudChecked is read in step with cloudFiles, so it must be at least as long.
            bool checked = fields.cloudChecked[i];
            // The index gives each checkbox its own ID even when two files share a name.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Checkbox(fields.cloudFiles[i].c_str(), &checked)) viewer_.openCloudFile(i, checked);
            handCursor();
            ImGui::PopID();
        }
        ImGui::EndPopup();
    }
}

void ControlPanel::drawOptionsPopup()
{
    ImGui::SetNextWindowSize(ImVec2(200, 430));
    if (!ImGui::BeginPopup("OptionsPopup")) return;
    const ViewerSettings& s = viewer_.settings();
    // Local copies, because settings() is const; each setter is called only when its box changes.
    bool grid = s.grid, filling = s.filling, lighting = s.lighting != 0, xray = s.xray != 0;
    bool superSample = s.superSample == 2, clip = s.clipBoxOn;
    if (ImGui::Checkbox("Grid", &grid)) viewer_.setGrid(grid);
    handCursor();
    if (ImGui::Checkbox("Filling", &filling)) viewer_.setFilling(filling);
    handCursor();
    if (ImGui::Checkbox("Lighting", &lighting)) viewer_.setLighting(lighting);
    handCursor();
    if (ImGui::Checkbox("X-Ray", &xray)) viewer_.setXray(xray);
    handCursor();
    if (ImGui::Checkbox("Super Sample", &superSample)) viewer_.setSuperSample(superSample);
    handCursor();
    // fullscreen_ and firstPerson_ are held by the panel, not read back from the settings.
    if (ImGui::Checkbox("Fullscreen", &fullscreen_)) viewer_.setFullscreen(fullscreen_);
    handCursor();
    if (ImGui::Checkbox("ClipBox", &clip)) viewer_.setClipBox(clip);
    handCursor();
    if (ImGui::Checkbox("FPV Camera", &firstPerson_)) viewer_.setFirstPerson(firstPerson_);
    handCursor();
    static const char* labels[] = {"Size X:", "Size Y:", "Size Z:"};
    for (int axis = 0; axis < 3; ++axis) {
        ImGui::TextUnformatted(labels[axis]);
        float value = s.clipHalfSize[axis];
        ImGui::PushID(axis);
        ImGui::SetNextItemWidth(150);
        // With min and max both 0 the value is unclamped, and each pixel dragged changes it by
        // 0.1. The shared "##size" label is why PushID(axis) is needed.
        if (ImGui::DragFloat("##size", &value, 0.1f, 0.0f, 0.0f, "%.2f m")) viewer_.setClipHalfSize(axis, value);
        ImGui::PopID();
    }
    ImGui::EndPopup();
}

void ControlPanel::drawSlider(const char* name, const char* units, float scale, int index)
{
    labelBold(name);
    ImGui::PushID(index);
    ImGui::SetNextItemWidth(80);
    // Positions run from 0 to 1 and moveSlider turns them into label text, so a slider never moved
    // shows only its units.
    if (ImGui::SliderFloat("##slider", &sliderPosition_[index], 0.0f, 1.0f, ""))
        sliderText_[index] = viewer_.moveSlider(index, sliderPosition_[index], scale);
    handCursor();
    ImGui::SameLine(0, 20);
    const std::string shown = sliderText_[index] + " " + units;
    if (fonts_.sansLarge) ImGui::PushFont(fonts_.sansLarge);
    const float width = ImGui::CalcTextSize(shown.c_str()).x;
    // Right-aligns the label in a 60 px column, measured in the large font already pushed. A 42 px
    // label gets 18 px of padding; one wider than 60 px gets none.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (60 - width > 0 ? 60 - width : 0));
    ImGui::TextUnformatted(shown.c_str());
    if (fonts_.sansLarge) ImGui::PopFont();
    ImGui::PopID();
}

void ControlPanel::drawFileInfo()
{
    labelBold("File Info");
    PanelFields& fields = viewer_.fields();
    ImGui::SetNextItemWidth(200);
    ImGui::InputText("##file", &fields.fileName, ImGuiInputTextFlags_ReadOnly);
    std::string count = fields.pointCount;
    while (!count.empty() && (count.back() == '\n' || count.back() == '\r')) count.pop_back();
    count += " pts";
    ImGui::SetNextItemWidth(200);
    ImGui::InputText("##count", &count, ImGuiInputTextFlags_ReadOnly);
    ImGui::Text("Version: %s", kViewerVersion);
}

void ControlPanel::drawMessages()
{
    MessageQueue& queue = viewer_.messages();
    if (queue.empty()) return;
    const Message& message = queue.front();
    // "##" hides the suffix from the title while making the popup's ID differ from any other
    // window of that title.
    const std::string id = message.title + "##message";
    // The check runs every frame, so the popup is opened only when it is not already open.
    if (!ImGui::IsPopupOpen(id.c_str())) ImGui::OpenPopup(id.c_str());
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (ImGui::BeginPopupModal(id.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        const ImVec4 colour = message.kind == Message::Kind::Warning ? ImVec4(1.0f, 0.8f, 0.3f, 1.0f)
                                                                     : ImVec4(0.6f, 0.8f, 1.0f, 1.0f);
        ImGui::TextColored(colour, "%s", message.kind == Message::Kind::Warning ? "!" : "i");
        ImGui::SameLine();
        ImGui::TextUnformatted(message.text.c_str());
        if (ImGui::Button("OK", ImVec2(120, 0))) {
            ImGui::CloseCurrentPopup();
            // Dismissing the front message lets the next one open on a later frame.
            queue.dismiss();
        }
        handCursor();
        ImGui::EndPopup();
    }
}

} // namespace viewer
