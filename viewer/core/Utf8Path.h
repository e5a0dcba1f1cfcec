#pragma once
// File-system paths to and from the UTF-8 text that the widgets show and
// the engine's callers pass (path::string() would use the system's code
// page on Windows).
#include <filesystem>
#include <string>

namespace viewer {

inline std::filesystem::path pathFromUtf8(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

inline std::string utf8Of(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

} // namespace viewer
