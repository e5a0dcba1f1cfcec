/*
 * Loads the panel's four ImGui fonts from TrueType files found on disk. Whenever a file is missing
 * or fails to load, ImGui's built-in font is used instead. Only the regular 16 px face gets the
 * icon font merged into it, so icons render only where that face is in use.
 */
#include "app/Fonts.h"

#include "core/Utf8Path.h"

#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace viewer {
namespace {

// The font's path, searched in TARNIX_FONT_DIR and the usual system
// folders; empty when not found.
std::string findFont(const char* file, const char* package)
{
    std::vector<std::filesystem::path> folders;
    // TARNIX_FONT_DIR is searched first, then the fixed folders in order; the first regular file
    // with the given name wins.
    if (const char* dir = std::getenv("TARNIX_FONT_DIR")) folders.emplace_back(dir);
    for (const char* dir : {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/font-awesome",
                            "/usr/share/fonts/TTF", "/usr/share/fonts/truetype", "/usr/local/share/fonts",
                            "C:/Windows/Fonts"})
        folders.emplace_back(dir);
    std::error_code error;
    for (const auto& folder : folders) {
        const auto candidate = folder / file;
        if (std::filesystem::is_regular_file(candidate, error)) return utf8Of(candidate);
    }
    // The missing font is reported on standard error with its package name, and the empty path
    // returned makes addFont use the default font.
    std::fprintf(stderr, "The font %s was not found (Debian package %s); using the built-in font instead.\n", file,
                 package);
    return {};
}

ImFont* addFont(const std::string& path, float size, bool withIcons)
{
    ImGuiIO& io = ImGui::GetIO();
    ImFont* font = path.empty() ? io.Fonts->AddFontDefault() : io.Fonts->AddFontFromFileTTF(path.c_str(), size);
    // A file that exists but fails to load also falls back to the default font.
    if (!font) font = io.Fonts->AddFontDefault();
    if (withIcons) {
        static const ImWchar iconRange[] = {0xF000, 0xF2E0, 0};
        const std::string icons = findFont("fontawesome-webfont.ttf", "fonts-font-awesome");
        if (!icons.empty()) {
            ImFontConfig merge;
            // MergeMode adds the icon glyphs in the range 0xF000 to 0xF2E0 to the font just added
            // instead of creating a new font. GlyphMinAdvanceX gives each icon at least the text
            // size as its width.
            merge.MergeMode = true;
            merge.GlyphMinAdvanceX = size;
            io.Fonts->AddFontFromFileTTF(icons.c_str(), size, &merge, iconRange);
        }
    }
    return font;
}

} // namespace

PanelFonts loadPanelFonts(float contentScale)
{
    // A zero or negative content scale counts as 1, giving 16 and 20 px. At scale 2 the sizes
    // become 32 and 40 px.
    const float scale = contentScale > 0.0f ? contentScale : 1.0f;
    const std::string regular = findFont("DejaVuSans.ttf", "fonts-dejavu-core");
    const std::string bold = findFont("DejaVuSans-Bold.ttf", "fonts-dejavu-core");
    PanelFonts fonts;
    fonts.sans = addFont(regular, 16.0f * scale, true);
    fonts.sansBold = addFont(bold, 16.0f * scale, false);
    fonts.heading = addFont(bold, 20.0f * scale, false);
    fonts.sansLarge = addFont(regular, 20.0f * scale, false);
    return fonts;
}

} // namespace viewer
