/*
 * Implements the file layer with POSIX calls. The open descriptor serves as the handle, and
 * positioned reads and writes loop until every byte has moved. A shared mapping of the start of
 * the file gives the engine direct access to it; unmapFile releases the mapping and flushView
 * writes it back.
 */
#include "platform/NativeFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tarnix::platform {

NativeFile openFile(const std::string& utf8Path, bool writable, OpenRule rule)
{
    int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    switch (rule) {
    case OpenRule::ExistingOnly: break;
    case OpenRule::OpenOrCreate: flags |= O_CREAT; break;
    case OpenRule::CreateOrTruncate: flags |= O_CREAT | O_TRUNC; break;
    case OpenRule::CreateNew: flags |= O_CREAT | O_EXCL; break;
    }
    // The mode matters only when the file is created, and the process umask still applies to it.
    int fd = ::open(utf8Path.c_str(), flags, 0644);
    if (fd >= 0) {
        struct stat st {};
        // Only regular files are accepted: a directory or device that opens is closed again, and
        // errno is set so that lastError reports why.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            errno = EISDIR;
            fd = -1;
        }
    }
    return NativeFile{fd};
}

void closeFile(NativeFile& file)
{
    if (file.valid()) ::close(static_cast<int>(file.handle));
    file.handle = -1;
}

uint64_t fileSize(const NativeFile& file)
{
    struct stat st {};
    if (!file.valid() || ::fstat(static_cast<int>(file.handle), &st) != 0) return UINT64_MAX;
    return static_cast<uint64_t>(st.st_size);
}

bool resizeFile(const NativeFile& file, uint64_t length)
{
    return file.valid() && ::ftruncate(static_cast<int>(file.handle), static_cast<off_t>(length)) == 0;
}

bool readAt(const NativeFile& file, uint64_t offset, void* dst, size_t length)
{
    auto* out = static_cast<uint8_t*>(dst);
    while (length > 0) {
        const ssize_t got = ::pread(static_cast<int>(file.handle), out, length, static_cast<off_t>(offset));
        // A call interrupted by a signal is simply repeated, and a short read continues at the
        // next offset.
        if (got < 0 && errno == EINTR) continue;
        // Zero bytes means the end of the file came before length bytes were read, which counts as
        // failure.
        if (got <= 0) return false;
        out += got;
        offset += static_cast<uint64_t>(got);
        length -= static_cast<size_t>(got);
    }
    return true;
}

bool writeAt(const NativeFile& file, uint64_t offset, const void* src, size_t length)
{
    const auto* in = static_cast<const uint8_t*>(src);
    while (length > 0) {
        const ssize_t put = ::pwrite(static_cast<int>(file.handle), in, length, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        in += put;
        offset += static_cast<uint64_t>(put);
        length -= static_cast<size_t>(put);
    }
    return true;
}

bool syncFile(const NativeFile& file)
{
    return file.valid() && ::fsync(static_cast<int>(file.handle)) == 0;
}

MappedView mapFile(const NativeFile& file, uint64_t length, bool writable)
{
    MappedView view;
    if (!file.valid() || length == 0) return view;
    int prot = PROT_READ | (writable ? PROT_WRITE : 0);
    // MAP_SHARED makes writes through the view reach the file and any other process that maps it.
    void* p = ::mmap(nullptr, length, prot, MAP_SHARED, static_cast<int>(file.handle), 0);
    if (p == MAP_FAILED) return view;
    view.data = static_cast<uint8_t*>(p);
    view.length = length;
    return view;
}

void unmapFile(MappedView& view, uint64_t offsetInGranule)
{
    // The caller's data may start offsetInGranule bytes past the start of the mapping, so both the
    // address and the length are stretched back to cover it: an offset of 100 unmaps from data-100
    // for length+100 bytes.
    if (view.data) ::munmap(view.data - offsetInGranule, view.length + offsetInGranule);
    view = MappedView{};
}

bool flushView(const MappedView& view)
{
    return view.data == nullptr || ::msync(view.data, view.length, MS_SYNC) == 0;
}

uint32_t allocationGranularity()
{
    long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<uint32_t>(page) : 4096u;
}

int lastError() { return errno; }

std::string errorMessage(int code)
{
    return std::strerror(code);
}

bool removeFile(const std::string& utf8Path) { return ::unlink(utf8Path.c_str()) == 0; }

bool fileExists(const std::string& utf8Path)
{
    struct stat st {};
    return ::stat(utf8Path.c_str(), &st) == 0;
}

uint64_t freeDiskSpace(const std::string& utf8Path)
{
    struct statvfs vfs {};
    if (::statvfs(utf8Path.c_str(), &vfs) != 0) return 0;
    // f_bavail counts the blocks free to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4096000.
    return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

std::string hostName()
{
    char name[256] = {};
    // One byte is held back so that a truncated name still ends in the zero set by the
    // initializer.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

} // namespace tarnix::platform
