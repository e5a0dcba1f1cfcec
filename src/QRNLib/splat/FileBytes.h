#pragma once
// Whole-file reads and writes by UTF-8 path for the splat readers and
// writers, with the reason of a failure.
#include "splat/SpzCloud.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace tarnix::spz {

// A path from UTF-8 text, whatever the platform's native encoding.
std::filesystem::path pathFromUtf8(const std::string& utf8);

enum class FileRead { Ok, CannotOpen, ReadFailed, TooLarge };
// Reads the whole file, unless it is larger than `maxBytes`.
FileRead readFileBytes(const std::string& utf8Path, Array<uint8_t>& out, uint64_t maxBytes = UINT64_MAX);

enum class FileWrite { Ok, CannotOpen, WriteFailed };
FileWrite writeFileBytes(const std::string& utf8Path, const uint8_t* data, size_t size);

} // namespace tarnix::spz
