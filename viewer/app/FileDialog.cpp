/*
 * A modal ImGui file chooser. open() enters the last folder, or the current directory the first
 * time. enter() refreshes the listing and the path field whenever the folder or the file type
 * changes. draw() is called every frame while the dialog is open; it returns nothing until the
 * user picks a file, double-clicks one or cancels, and then it closes the popup. listing puts all
 * subfolders first, then the regular files whose extension matches one of the selected type's
 * extensions, ignoring case.
 */
#include "app/FileDialog.h"

#include "core/CloudNames.h"
#include "core/Utf8Path.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>

namespace viewer {

namespace fs = std::filesystem;

namespace {

// "Description (*.a, *.b)".
std::string label(const FileType& type)
{
    // Splits the extension on ';', so "QRN;LAS" gives "*.QRN, *.LAS". The loop runs while from <=
    // size, so the last piece is included; an empty extension gives "*.".
    std::string patterns;
    size_t from = 0;
    while (from <= type.extension.size()) {
        const size_t end = std::min(type.extension.find(';', from), type.extension.size());
        patterns += (patterns.empty() ? "*." : ", *.") + type.extension.substr(from, end - from);
        from = end + 1;
    }
    return type.description + " (" + patterns + ")";
}

} // namespace

FileDialog::FileDialog(std::vector<FileType> types) : types_(std::move(types)) {}

void FileDialog::open()
{
    open_ = true;
    std::error_code error;
    // If current_path fails, error is set and an empty path is entered, which lists nothing.
    enter(folder_.empty() ? fs::current_path(error) : folder_);
}

void FileDialog::enter(const fs::path& folder)
{
    folder_ = folder;
    // types_[type_] is read only when types_ is not empty.
    entries_ = listing(folder_, types_.empty() ? std::string() : types_[type_].extension);
    pathField_ = utf8Of(folder_);
}

std::vector<fs::directory_entry> FileDialog::listing(const fs::path& folder, const std::string& extension)
{
    // Several extensions are separated by ';'.
    std::vector<std::string> wanted;
    size_t from = 0;
    while (from <= extension.size()) {
        const size_t end = std::min(extension.find(';', from), extension.size());
        std::string one = "." + extension.substr(from, end - from);
        // Lowercased so "QRN" matches "scan.qrn"; lowerExtension's result is compared against
        // these dotted, lowercase forms.
        std::transform(one.begin(), one.end(), one.begin(), [](unsigned char c) { return std::tolower(c); });
        wanted.push_back(one);
        from = end + 1;
    }
    std::vector<fs::directory_entry> folders, files;
    std::error_code error;
    // The error_code overloads keep an unreadable folder from throwing. An error on opening or on
    // increment ends the listing with what was collected so far.
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code statError;
        // An entry whose status cannot be read counts as neither folder nor file and is left out.
        if (it->is_directory(statError))
            folders.push_back(*it);
        else if (it->is_regular_file(statError) &&
                 std::find(wanted.begin(), wanted.end(), lowerExtension(utf8Of(it->path().filename()))) !=
                     wanted.end())
            files.push_back(*it);
    }
    auto byName = [](const fs::directory_entry& a, const fs::directory_entry& b) {
        return a.path().filename() < b.path().filename();
    };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    // Folders come first, then files, each group already sorted by filename.
    folders.insert(folders.end(), files.begin(), files.end());
    return folders;
}

std::optional<std::string> FileDialog::draw()
{
    if (!open_) return std::nullopt;
    std::optional<std::string> result;
    ImGui::SetNextWindowSize(ImVec2(560, 420), ImGuiCond_FirstUseEver);
    ImGui::OpenPopup("Open");
    if (ImGui::BeginPopupModal("Open", nullptr)) {
        ImGui::TextUnformatted(utf8Of(folder_).c_str());
        if (ImGui::Button("Up") && folder_.has_parent_path()) enter(folder_.parent_path());
        ImGui::SameLine();
        ImGui::SetNextItemWidth(-1);
        if (!types_.empty()) {
            const std::string current = label(types_[type_]);
            if (ImGui::BeginCombo("##type", current.c_str())) {
                for (int i = 0; i < static_cast<int>(types_.size()); ++i) {
                    if (ImGui::Selectable(label(types_[i]).c_str(), i == type_)) {
                        type_ = i;
                        enter(folder_);
                    }
                }
                ImGui::EndCombo();
            }
        }
        ImGui::BeginChild("entries", ImVec2(0, -2.2f * ImGui::GetFrameHeightWithSpacing()), true);
        // The double-clicked folder is entered only after EndChild, so entries_ is not replaced
        // while the loop is still iterating over it.
        fs::path chosenFolder;
        for (const auto& entry : entries_) {
            std::error_code error;
            const bool isFolder = entry.is_directory(error);
            const std::string name = utf8Of(entry.path().filename()) + (isFolder ? "/" : "");
            // An entry shows as selected when its full path equals the path field's text.
            if (ImGui::Selectable(name.c_str(), pathField_ == utf8Of(entry.path()),
                                  ImGuiSelectableFlags_AllowDoubleClick)) {
                pathField_ = utf8Of(entry.path());
                if (ImGui::IsMouseDoubleClicked(0)) {
                    if (isFolder)
                        chosenFolder = entry.path();
                    else
                        result = pathField_;
                }
            }
        }
        ImGui::EndChild();
        if (!chosenFolder.empty()) enter(chosenFolder);
        ImGui::SetNextItemWidth(-1);
        const bool entered = ImGui::InputText("##path", &pathField_, ImGuiInputTextFlags_EnterReturnsTrue);
        const bool openPressed = ImGui::Button("Open");
        ImGui::SameLine();
        // Cancel or Escape returns an empty string, which the caller reads as a cancel.
        if (ImGui::Button("Cancel") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) result = std::string();
        // Enter or Open on a folder path moves into that folder. Any other non-empty text is
        // returned as the chosen path.
        if ((entered || openPressed) && !result) {
            std::error_code error;
            if (fs::is_directory(pathFromUtf8(pathField_), error))
                enter(pathFromUtf8(pathField_));
            else if (!pathField_.empty())
                result = pathField_;
        }
        // Both a choice and a cancel close the dialog, so draw returns nullopt until open() is
        // called again.
        if (result) {
            open_ = false;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    return result;
}

} // namespace viewer
