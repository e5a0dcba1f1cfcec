/*
 * Implements the file layer with the Win32 API, using a HANDLE cast to an integer as the handle.
 * Reads and writes take their offset from an OVERLAPPED structure rather than the file pointer. A
 * mapping needs both a mapping object and a view, so the view keeps the object's handle until
 * unmapFile closes both. Paths arrive as UTF-8 and are widened for the wide-character calls.
 */
#include "platform/NativeFile.h"
#include "platform/Text.h"
#include "platform/WindowsApi.h"

namespace tarnix::platform {

namespace {
HANDLE toHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::wstring widePath(const std::string& utf8) { return toWide(utf8); }
}

NativeFile openFile(const std::string& utf8Path, bool writable, OpenRule rule)
{
    DWORD disposition = OPEN_EXISTING;
    switch (rule) {
    case OpenRule::ExistingOnly: disposition = OPEN_EXISTING; break;
    case OpenRule::OpenOrCreate: disposition = OPEN_ALWAYS; break;
    case OpenRule::CreateOrTruncate: disposition = CREATE_ALWAYS; break;
    case OpenRule::CreateNew: disposition = CREATE_NEW; break;
    }
    DWORD access = GENERIC_READ | (writable ? GENERIC_WRITE : 0);
    // Sharing read and write access lets other processes open the same file while this handle is
    // open.
    HANDLE h = CreateFileW(widePath(utf8Path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    // INVALID_HANDLE_VALUE is the handle value -1, so a default NativeFile expresses the same
    // failure.
    if (h == INVALID_HANDLE_VALUE) return NativeFile{};
    return NativeFile{reinterpret_cast<intptr_t>(h)};
}

void closeFile(NativeFile& file)
{
    if (file.valid()) CloseHandle(toHandle(file.handle));
    file.handle = -1;
}

uint64_t fileSize(const NativeFile& file)
{
    LARGE_INTEGER size;
    if (!file.valid() || !GetFileSizeEx(toHandle(file.handle), &size)) return UINT64_MAX;
    return static_cast<uint64_t>(size.QuadPart);
}

bool resizeFile(const NativeFile& file, uint64_t length)
{
    if (!file.valid()) return false;
    LARGE_INTEGER pos;
    pos.QuadPart = static_cast<LONGLONG>(length);
    // Resizing moves the file pointer to the new length and ends the file there. Reads and writes
    // pass their own offsets, so the moved pointer does not affect them.
    return SetFilePointerEx(toHandle(file.handle), pos, nullptr, FILE_BEGIN) &&
           SetEndOfFile(toHandle(file.handle));
}

namespace {

OVERLAPPED at(uint64_t offset)
{
    OVERLAPPED o{};
    // The 64-bit offset is split into halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    o.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
}

} // namespace

bool readAt(const NativeFile& file, uint64_t offset, void* dst, size_t length)
{
    auto* out = static_cast<uint8_t*>(dst);
    while (length > 0) {
        // ReadFile takes a 32-bit count, so long reads go in pieces of at most 1 GiB; a 3 GiB read
        // takes three calls.
        const DWORD chunk = static_cast<DWORD>(length < (1u << 30) ? length : (1u << 30));
        OVERLAPPED o = at(offset);
        DWORD got = 0;
        // A read of zero bytes means the end of the file came before length bytes were read.
        if (!ReadFile(toHandle(file.handle), out, chunk, &got, &o) || got == 0) return false;
        out += got;
        offset += got;
        length -= got;
    }
    return true;
}

bool writeAt(const NativeFile& file, uint64_t offset, const void* src, size_t length)
{
    const auto* in = static_cast<const uint8_t*>(src);
    while (length > 0) {
        const DWORD chunk = static_cast<DWORD>(length < (1u << 30) ? length : (1u << 30));
        OVERLAPPED o = at(offset);
        DWORD put = 0;
        if (!WriteFile(toHandle(file.handle), in, chunk, &put, &o) || put == 0) return false;
        in += put;
        offset += put;
        length -= put;
    }
    return true;
}

bool syncFile(const NativeFile& file)
{
    return file.valid() && FlushFileBuffers(toHandle(file.handle));
}

MappedView mapFile(const NativeFile& file, uint64_t length, bool writable)
{
    MappedView view;
    if (!file.valid() || length == 0) return view;
    // The mapping object is sized to the requested length, passed as its high and low 32-bit
    // halves.
    HANDLE mapping = CreateFileMappingW(toHandle(file.handle), nullptr,
                                        writable ? PAGE_READWRITE : PAGE_READONLY,
                                        static_cast<DWORD>(length >> 32),
                                        static_cast<DWORD>(length & 0xFFFFFFFFu), nullptr);
    if (!mapping) return view;
    void* p = MapViewOfFile(mapping, writable ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0,
                            static_cast<SIZE_T>(length));
    if (!p) {
        // The mapping object is closed here, since no view will carry its handle.
        CloseHandle(mapping);
        return view;
    }
    view.data = static_cast<uint8_t*>(p);
    view.length = length;
    view.mapping = reinterpret_cast<intptr_t>(mapping);
    return view;
}

void unmapFile(MappedView& view, uint64_t offsetInGranule)
{
    // UnmapViewOfFile wants the address at which the view was mapped, so the offset into the
    // granule is taken back off.
    if (view.data) UnmapViewOfFile(view.data - offsetInGranule);
    if (view.mapping != -1) CloseHandle(toHandle(view.mapping));
    view = MappedView{};
}

bool flushView(const MappedView& view)
{
    return view.data == nullptr || FlushViewOfFile(view.data, static_cast<SIZE_T>(view.length)) != 0;
}

uint32_t allocationGranularity()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwAllocationGranularity;
}

int lastError() { return static_cast<int>(GetLastError()); }

std::string errorMessage(int code)
{
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call allocates the text and stores its address
    // through the buffer argument, which is why &text is cast to the buffer type. LocalFree
    // releases it below.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(code), 0,
                             reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result;
    if (n && text) {
        // The system's text ends with a line break, which is stripped before conversion.
        std::wstring w(text, n);
        while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n')) w.pop_back();
        result = toUtf8(w);
    }
    if (text) LocalFree(text);
    return result;
}

bool removeFile(const std::string& utf8Path) { return DeleteFileW(widePath(utf8Path).c_str()) != 0; }

bool fileExists(const std::string& utf8Path)
{
    return GetFileAttributesW(widePath(utf8Path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

uint64_t freeDiskSpace(const std::string& utf8Path)
{
    ULARGE_INTEGER avail;
    if (!GetDiskFreeSpaceExW(widePath(utf8Path).c_str(), &avail, nullptr, nullptr)) return 0;
    return avail.QuadPart;
}

std::string hostName()
{
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size)) return {};
    // On success, size holds the number of characters written, without the terminating zero.
    return toUtf8(std::wstring(name, size));
}

} // namespace tarnix::platform
