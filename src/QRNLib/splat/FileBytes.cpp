/*
 * Reads and writes whole files through std::filesystem paths built from UTF-8 text. Each outcome
 * is returned as an enum value, not an exception.
 */
#include "splat/FileBytes.h"

#include <fstream>

namespace tarnix::spz {

std::filesystem::path pathFromUtf8(const std::string& utf8)
{
    // Building from std::u8string makes the bytes count as UTF-8, so they are converted to the
    // native path encoding.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

FileRead readFileBytes(const std::string& utf8Path, Array<uint8_t>& out, uint64_t maxBytes)
{
    // Cleared first, so every failing return leaves `out` empty.
    out.clear();
    // Opening at the end lets tellg give the file size without a separate query.
    std::ifstream in(pathFromUtf8(utf8Path), std::ios::binary | std::ios::ate);
    if (!in) return FileRead::CannotOpen;
    const std::streamoff size = in.tellg();
    if (size < 0) return FileRead::ReadFailed;
    if (static_cast<uint64_t>(size) > maxBytes) return FileRead::TooLarge;
    in.seekg(0);
    out.resize(static_cast<size_t>(size));
    // An empty file skips the read and returns Ok with an empty array.
    if (size > 0 && !in.read(reinterpret_cast<char*>(out.data()), size)) {
        out.clear();
        return FileRead::ReadFailed;
    }
    return FileRead::Ok;
}

FileWrite writeFileBytes(const std::string& utf8Path, const uint8_t* data, size_t size)
{
    std::ofstream out(pathFromUtf8(utf8Path), std::ios::binary | std::ios::trunc);
    if (!out) return FileWrite::CannotOpen;
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    // close flushes the stream, so a failed write or flush both show in the stream's state here.
    return out ? FileWrite::Ok : FileWrite::WriteFailed;
}

} // namespace tarnix::spz
