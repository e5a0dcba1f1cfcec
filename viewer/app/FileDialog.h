#pragma once
// The open dialog: an ImGui window listing the folders and the files of the
// chosen type in one folder, with a path field. It returns the chosen path
// in UTF-8, or an empty string when cancelled.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace viewer {

struct FileType {
    std::string extension;    // without the dot, e.g. "QRN"; several separated by ';'

    std::string description;  // e.g. "Mireth Point Cloud"
};

class FileDialog {
public:
    explicit FileDialog(std::vector<FileType> types);

    void open();
    bool isOpen() const { return open_; }
    // Draws the dialog while it is open; once the user has chosen or
    // cancelled, returns the path (empty on cancel) and closes.
    std::optional<std::string> draw();

    // The folder's entries that the dialog shows: folders first, then files
    // whose extension (any case) is the chosen type's, each sorted by name.
    static std::vector<std::filesystem::directory_entry> listing(const std::filesystem::path& folder,
                                                                 const std::string& extension);

private:
    void enter(const std::filesystem::path& folder);

    std::vector<FileType> types_;
    int type_ = 0;
    bool open_ = false;
    std::filesystem::path folder_;
    std::vector<std::filesystem::directory_entry> entries_;
    std::string pathField_;
};

} // namespace viewer
