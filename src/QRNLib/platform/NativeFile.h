#pragma once
// The few file-system calls the engine needs from the operating system:
// opening a file by UTF-8 path, mapping it whole, resizing and removing it,
// free disk space and the host name. posix/ and win32/ implement them.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnix::platform {

// An open file; `handle` is a file descriptor or a HANDLE cast to intptr_t.
struct NativeFile {
    intptr_t handle = -1;
    bool valid() const { return handle != -1; }
};

enum class OpenRule {
    ExistingOnly,   // open an existing file
    OpenOrCreate,   // open, or create when absent
    CreateOrTruncate,
    CreateNew,      // create only when absent
};

// Opens `utf8Path` for reading, or for reading and writing. Other processes
// may read and write the file meanwhile. Returns an invalid file on failure.
NativeFile openFile(const std::string& utf8Path, bool writable, OpenRule rule);
void closeFile(NativeFile& file);
// Size in bytes of an open file, or UINT64_MAX when it cannot be found.
uint64_t fileSize(const NativeFile& file);
bool resizeFile(const NativeFile& file, uint64_t length);
// Whole reads and writes at an absolute offset; false unless every byte
// moved.
bool readAt(const NativeFile& file, uint64_t offset, void* dst, size_t length);
bool writeAt(const NativeFile& file, uint64_t offset, const void* src, size_t length);
// Waits until the file's written bytes are on the disk.
bool syncFile(const NativeFile& file);

// A mapped view of the first `length` bytes of a file. `mapping` holds the
// mapping object on Windows and is unused on POSIX systems.
struct MappedView {
    uint8_t* data = nullptr;
    uint64_t length = 0;
    intptr_t mapping = -1;
};
// Maps the first `length` bytes (length > 0). Returns a view with null data
// on failure.
MappedView mapFile(const NativeFile& file, uint64_t length, bool writable);
// Unmaps a view whose start lies `offsetInGranule` bytes into its granule.
void unmapFile(MappedView& view, uint64_t offsetInGranule);
// Writes dirty pages of a writable view back to the file.
bool flushView(const MappedView& view);
uint32_t allocationGranularity();

// Last error of the calling thread and the system's text for an error code.
int lastError();
std::string errorMessage(int code);

bool removeFile(const std::string& utf8Path);
bool fileExists(const std::string& utf8Path);
// Bytes free for the caller on the volume that holds `utf8Path`, or 0.
uint64_t freeDiskSpace(const std::string& utf8Path);
std::string hostName();

} // namespace tarnix::platform
