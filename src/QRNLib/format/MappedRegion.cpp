/*
 * Opens one file through the platform layer, records its length and maps all of it in one view.
 * resize unmaps the view, changes the length and maps the file again. close unmaps, then closes
 * the file.
 */
#include "format/MappedRegion.h"

namespace tarnix {

MappedRegion::MappedRegion() : granularity_(platform::allocationGranularity()) {}

bool MappedRegion::openRead(const std::string& utf8Path)
{
    close();
    file_ = platform::openFile(utf8Path, false, platform::OpenRule::ExistingOnly);
    if (!file_.valid()) return false;
    writable_ = false;
    fileLength_ = platform::fileSize(file_);
    // A length of UINT64_MAX reports a failed query; closing leaves no half-open region.
    if (fileLength_ == UINT64_MAX) {
        close();
        return false;
    }
    // An empty file is opened with no view and still counts as a success.
    if (fileLength_ == 0) return true;
    view_ = platform::mapFile(file_, fileLength_, false);
    viewOffset_ = 0;
    return view_.data != nullptr;
}

bool MappedRegion::openWrite(const std::string& utf8Path, int mode)
{
    close();
    platform::OpenRule rule = (mode == 1 || mode == 2) ? platform::OpenRule::OpenOrCreate
                              : mode == 3              ? platform::OpenRule::CreateOrTruncate
                                                       : platform::OpenRule::CreateNew;
    file_ = platform::openFile(utf8Path, true, rule);
    if (!file_.valid()) return false;
    writable_ = true;
    fileLength_ = platform::fileSize(file_);
    if (fileLength_ == UINT64_MAX) {
        close();
        return false;
    }
    // Only mode 2 maps here; the other modes return with no view.
    if (mode != 2 || fileLength_ == 0) return true;
    view_ = platform::mapFile(file_, fileLength_, true);
    viewOffset_ = 0;
    return view_.data != nullptr;
}

bool MappedRegion::resize(uint64_t length)
{
    if (!file_.valid() || !writable_) return false;
    // The old view goes before the length changes, so no view of the former length is left.
    unmap();
    if (!platform::resizeFile(file_, length)) {
        fileLength_ = platform::fileSize(file_);
        // On failure the file is mapped again at whatever length it now has, so the region keeps a
        // view, yet false is still returned.
        if (fileLength_ != UINT64_MAX && fileLength_ > 0) view_ = platform::mapFile(file_, fileLength_, true);
        return false;
    }
    fileLength_ = length;
    if (length == 0) return true;
    view_ = platform::mapFile(file_, length, true);
    return view_.data != nullptr;
}

void MappedRegion::unmap()
{
    // A mapping of -1 stands for no mapping handle; the offset passed is taken modulo the
    // allocation granularity.
    if (view_.data || view_.mapping != -1) platform::unmapFile(view_, viewOffset_ % granularity_);
    viewOffset_ = 0;
}

void MappedRegion::close()
{
    unmap();
    platform::closeFile(file_);
    fileLength_ = 0;
}

} // namespace tarnix
