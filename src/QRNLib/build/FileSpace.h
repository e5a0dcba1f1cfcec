#pragma once
// Disk blocks for a file region before it is written through a mapping.
// Writing to a mapped page that the file system cannot back (a full disk
// under a sparse file) kills the process, so the builder claims the blocks
// first and fails cleanly when the disk is full.
#include "platform/NativeFile.h"

#include <cstdint>
#include <string>

namespace tarnix::build {

// Makes sure bytes [offset, offset + length) of `file` have disk blocks,
// extending the file when the range passes its end. On failure returns false
// and sets `error`.
bool reserveFileSpace(const platform::NativeFile& file, uint64_t offset, uint64_t length, std::string& error);

// Moves `from` over `to`, replacing `to`. On failure returns false and sets
// `error`.
bool replaceFile(const std::string& utf8From, const std::string& utf8To, std::string& error);

} // namespace tarnix::build
