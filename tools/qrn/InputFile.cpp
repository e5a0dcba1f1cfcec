/*
 * Wraps a C FILE opened in binary mode with a 1 MiB buffer. It takes the size from the filesystem
 * and keeps a position that each read advances and each successful seek sets.
 */
#include "InputFile.h"

#include "Console.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace qrn {

bool InputFile::open(const std::string& path)
{
    close();
    path_ = path;
    std::error_code ec;
    // A directory is refused by name before fopen, so the caller gets a plain message.
    if (std::filesystem::is_directory(pathOf(path), ec)) {
        error_ = "is a directory";
        return false;
    }
#if defined(_WIN32)
    file_ = _wfopen(widen(path).c_str(), L"rb");
#else
    file_ = std::fopen(path.c_str(), "rb");
#endif
    if (!file_) {
        error_ = std::strerror(errno);
        return false;
    }
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    const auto size = std::filesystem::file_size(pathOf(path), ec);
    if (ec) {
        error_ = ec.message();
        close();
        return false;
    }
    size_ = size;
    position_ = 0;
    return true;
}

void InputFile::close()
{
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

bool InputFile::read(void* out, size_t n)
{
    return readSome(out, n) == n;
}

size_t InputFile::readSome(void* out, size_t n)
{
    // A closed file and a zero-byte request both return 0 and leave position_ alone.
    if (!file_ || n == 0) return 0;
    const size_t got = std::fread(out, 1, n, file_);
    position_ += got;
    return got;
}

bool InputFile::seek(uint64_t offset)
{
    // Offsets past the size are refused; the end itself is allowed.
    if (!file_ || offset > size_) return false;
#if defined(_WIN32)
    if (_fseeki64(file_, static_cast<long long>(offset), SEEK_SET) != 0) return false;
#else
    if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
#endif
    position_ = offset;
    return true;
}

} // namespace qrn
