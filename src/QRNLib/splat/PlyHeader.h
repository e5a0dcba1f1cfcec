#pragma once
// The text header of a binary PLY file, taken apart into lines before any
// of it is trusted. The header is read from the first bytes of the file
// only, so a file without an "end_header" line costs a bounded read.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace tarnix::spz {

// The most header bytes a splat PLY may have before its vertex data.
constexpr size_t kMaxPlyHeaderBytes = 256 * 1024;

struct PlyHeaderText {
    std::string text;                    // the bytes read from the start of the file
    std::vector<std::string_view> lines; // into `text`, without end-of-line characters
    bool complete = false;               // the last line is "end_header"
    uint64_t dataOffset = 0;             // first byte after "end_header" and its newline
};

// Reads up to kMaxPlyHeaderBytes from the start of `in` and splits them
// into lines up to and including "end_header" (or every whole line when it
// is missing). Lines may end in "\n" or "\r\n".
PlyHeaderText readPlyHeader(std::istream& in);

bool startsWith(std::string_view text, std::string_view prefix);
// A decimal integer filling all of `text`, without sign or with '-';
// false when it is anything else or does not fit in 64 bits.
bool parseInteger(std::string_view text, int64_t& value);

} // namespace tarnix::spz
