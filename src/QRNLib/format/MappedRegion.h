#pragma once
// One mapped view of one whole file. Owns the open file and its mapping;
// used by the thread that opens it, then read concurrently while open.
#include "platform/NativeFile.h"

#include <cstdint>
#include <string>

namespace tarnix {

class MappedRegion {
public:
    MappedRegion();
    ~MappedRegion() { close(); }
    MappedRegion(const MappedRegion&) = delete;
    MappedRegion& operator=(const MappedRegion&) = delete;

    // Opens an existing file read-only and maps all of it. Returns false when
    // the file cannot be opened or mapped; an empty file opens with no view.
    bool openRead(const std::string& utf8Path);
    // Opens for reading and writing. Mode 1 or 2: open or create; 3: create
    // or truncate; otherwise create only when absent. Mode 2 also maps the
    // whole file (when it is not empty) for writing.
    bool openWrite(const std::string& utf8Path, int mode);
    // Changes the file's length to `length` and maps it anew for writing.
    // The view pointer changes; callers must not hold it across this call.
    bool resize(uint64_t length);
    bool flush() const { return platform::flushView(view_); }
    void unmap();
    void close();

    bool isOpen() const { return file_.valid(); }
    uint8_t* view() const { return view_.data; }
    uint64_t mappedLength() const { return view_.length; }
    uint64_t fileLength() const { return fileLength_; }

private:
    platform::MappedView view_;
    uint64_t viewOffset_ = 0;
    uint64_t fileLength_ = 0;
    uint32_t granularity_;
    platform::NativeFile file_;
    bool writable_ = false;
};

} // namespace tarnix
