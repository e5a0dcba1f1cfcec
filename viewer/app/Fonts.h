#pragma once
// The panel's fonts: DejaVu Sans ("sans", with the Font Awesome 4.7 icons
// merged in), DejaVu Sans Bold ("sans-bold"), the bold face at 20 px for
// headings and the regular one at 20 px for the sliders' values. Found at run time among the system's fonts; a missing file is
// reported and ImGui's own font stands in.
struct ImFont;

namespace viewer {

struct PanelFonts {
    ImFont* sans = nullptr;
    ImFont* sansBold = nullptr;
    ImFont* heading = nullptr;
    ImFont* sansLarge = nullptr;  // the sliders' values, 20 px
};

// Icon code points of the three panel buttons (Font Awesome 4.7).
inline constexpr const char* kIconHelp = "\xef\x84\xa8";    // U+F128
inline constexpr const char* kIconOpen = "\xef\x83\x82";    // U+F0C2
inline constexpr const char* kIconStream = "\xef\x87\xab";  // U+F1EB

// Loads the fonts into ImGui's atlas, scaled by contentScale.
PanelFonts loadPanelFonts(float contentScale);

} // namespace viewer
