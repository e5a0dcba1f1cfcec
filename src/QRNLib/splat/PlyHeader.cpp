#include "splat/PlyHeader.h"

#include <charconv>

namespace tarnix::spz {

PlyHeaderText readPlyHeader(std::istream& in)
{
    PlyHeaderText header;
    header.text.resize(kMaxPlyHeaderBytes);
    in.read(header.text.data(), static_cast<std::streamsize>(header.text.size()));
    header.text.resize(static_cast<size_t>(in.gcount()));
    in.clear();  // a file shorter than the buffer is not an error here
    const std::string_view all(header.text);
    size_t at = 0;
    while (at < all.size()) {
        const size_t end = all.find('\n', at);
        if (end == std::string_view::npos) break;  // a partial line is no line
        std::string_view line = all.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        header.lines.push_back(line);
        at = end + 1;
        if (line == "end_header") {
            header.complete = true;
            header.dataOffset = at;
            break;
        }
    }
    return header;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool parseInteger(std::string_view text, int64_t& value)
{
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && ptr == end;
}

} // namespace tarnix::spz
