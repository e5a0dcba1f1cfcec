#include "format/FileMemoryMap.h"

#include "format/ByteIO.h"
#include "platform/Text.h"
#include "platform/Log.h"

#include <cstring>

namespace tarnix {

void FileMemoryMap::open(const std::wstring& path, bool writable, uint64_t size)
{
    fileSize_ = size;
    const std::string utf8 = platform::toUtf8(path);
    bool ok = false;
    if (writable) {
        readOnly_ = false;
        // Mode 2 would create a missing file; a cloud is never opened that way.
        ok = platform::fileExists(utf8) && writeMapping_.openWrite(utf8, 2);
        if (!ok && platform::fileExists(utf8)) {
            // Read-only media or attributes: serve the file read-only, so it
            // can still be viewed; edits then skip it.
            writeMapping_.close();
            writable = false;
        }
    }
    if (!writable) {
        readOnly_ = true;
        ok = readMapping_.openRead(utf8);
    }
    // The system's own words for the outcome, as hosts are used to seeing them.
    if (ok)
        logLine("%s\n", platform::errorMessage(0).c_str());
    else
        logFault("%s\n", platform::errorMessage(platform::lastError()).c_str());
}

void FileMemoryMap::close()
{
    if (readMapping_.isOpen()) readMapping_.close();
    if (writeMapping_.isOpen()) writeMapping_.close();
}

uint64_t FileMemoryMap::size() const
{
    return active().mappedLength();
}

bool FileMemoryMap::read(void* dst, uint64_t, int64_t offset, int length)
{
    const MappedRegion& region = active();
    if (!region.view() || offset < 0 || length < 0 ||
        !fitsWithin(static_cast<uint64_t>(offset), static_cast<uint64_t>(length), region.mappedLength()))
        return false;
    std::memcpy(dst, region.view() + offset, static_cast<size_t>(length));
    return true;
}

void FileMemoryMap::write(const void* src, int64_t offset, int length)
{
    if (readOnly_ || !writeMapping_.view()) return;
    if (offset < 0 || length < 0 ||
        !fitsWithin(static_cast<uint64_t>(offset), static_cast<uint64_t>(length), writeMapping_.mappedLength())) {
        logError("Refused a write of %d bytes at offset %lld outside the file.\n", length,
                 static_cast<long long>(offset));
        return;
    }
    std::memcpy(writeMapping_.view() + offset, src, static_cast<size_t>(length));
}

} // namespace tarnix
