/*
 * Implements the two helpers the builder uses around its output file: claiming disk blocks for a
 * region before it is written through a mapping, and moving the finished file over its target.
 * Paths arrive as UTF-8 and reach std::filesystem through a char8_t string, so names outside ASCII
 * keep their characters.
 */
#include "build/FileSpace.h"

#include <filesystem>
#include <system_error>

#if !defined(_WIN32)
#  include <cerrno>
#  include <cstring>
#  include <fcntl.h>
#endif

namespace tarnix::build {

namespace {

std::filesystem::path fromUtf8(const std::string& s)
{
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

} // namespace

bool reserveFileSpace(const platform::NativeFile& file, uint64_t offset, uint64_t length, std::string& error)
{
    // An empty range succeeds at once on every platform.
    if (length == 0) return true;
#if defined(_WIN32)
    // Windows gives a file its blocks when it is lengthened: a full disk
    // already failed the resize.
    (void)file;
    (void)offset;
    return true;
#else
    // posix_fallocate returns its error number instead of setting errno, so rc itself goes to
    // strerror.
    const int rc = ::posix_fallocate(static_cast<int>(file.handle), static_cast<off_t>(offset),
                                     static_cast<off_t>(length));
    if (rc == 0) return true;
    error = std::string("cannot reserve disk space: ") + std::strerror(rc);
    return false;
#endif
}

bool replaceFile(const std::string& utf8From, const std::string& utf8To, std::string& error)
{
    std::error_code ec;
    // std::filesystem::rename replaces an existing file at the target.
    std::filesystem::rename(fromUtf8(utf8From), fromUtf8(utf8To), ec);
    if (!ec) return true;
    error = "cannot move the finished file to " + utf8To + ": " + ec.message();
    return false;
}

} // namespace tarnix::build
