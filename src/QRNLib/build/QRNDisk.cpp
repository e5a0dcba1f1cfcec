/*
 * Implements the two files of one build. The constructor creates and maps the output under its
 * .part name, and a scratch file with room for about three times that many bytes of slots.
 * takeSlot and releaseSlot hand out fixed scratch slots and track them in a bitmap; append copies
 * node blocks to an advancing write position. finalise then writes the header and the hierarchy
 * and moves the result over the target. Apart from the constructor, the methods defined here lock
 * the allocation mutex, and the private helpers run with it held. Any failure path closes both
 * files and removes what it created.
 */
#include "build/QRNDisk.h"

#include "build/FileSpace.h"
#include "format/QRNHeader.h"
#include "platform/Log.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace tarnix::build {

namespace {

// Disk blocks are claimed ahead in steps of this many bytes.
constexpr uint64_t kReserveStep = 64ull << 20;

// Reads the platform's last error, so it must be called before any further platform call could
// replace that error.
std::string systemError() { return platform::errorMessage(platform::lastError()); }

} // namespace

QRNDisk::QRNDisk(const std::string& utf8Path, uint64_t size, uint64_t slotSize)
    : path_(utf8Path), partialPath_(utf8Path + ".part"), scratchPath_(utf8Path + ".scratch"), slotSize_(slotSize)
{
    if (slotSize_ == 0 || utf8Path.empty()) throw std::runtime_error("invalid build file parameters");
    // Sizes below 4096 bytes are raised to 4096, so a size of 0 still gives a file that can be
    // mapped.
    size = std::max<uint64_t>(size, 4096);
    outputFile_ = platform::openFile(partialPath_, true, platform::OpenRule::CreateOrTruncate);
    if (!outputFile_.valid()) throw std::runtime_error("cannot create " + partialPath_ + ": " + systemError());
    // The view is mapped only when the resize succeeds; either failure leaves data null, which the
    // next test catches.
    if (platform::resizeFile(outputFile_, size)) outputView_ = platform::mapFile(outputFile_, size, true);
    if (!outputView_.data) {
        // The message is taken before closeFiles and removeFile, whose calls could overwrite the
        // last system error.
        const std::string why = systemError();
        // The destructor does not run when the constructor throws, so each failure path closes and
        // removes its own files.
        closeFiles();
        platform::removeFile(partialPath_);
        throw std::runtime_error("cannot map " + partialPath_ + ": " + why);
    }
    scratch_ = platform::openFile(scratchPath_, true, platform::OpenRule::CreateOrTruncate);
    // Example: a size of 64 MiB with 1 MiB slots gives 192 slots; the clamp keeps at least one
    // slot and at most kMaxSlots.
    const uint64_t slots = std::clamp<uint64_t>(3 * size / slotSize_, 1, kMaxSlots);
    if (!scratch_.valid() || !addScratchSegment(slots)) {
        // When the scratch file did open, addScratchSegment has already recorded its reason in
        // error_.
        const std::string why = scratch_.valid() ? error_ : "cannot create " + scratchPath_ + ": " + systemError();
        closeFiles();
        platform::removeFile(partialPath_);
        platform::removeFile(scratchPath_);
        throw std::runtime_error(why);
    }
    open_ = true;
}

QRNDisk::~QRNDisk() { discard(); }

bool QRNDisk::addScratchSegment(uint64_t slotCount)
{
    // New slots are numbered after the existing ones: with 192 slots, adding 192 grows the file to
    // 384 slots, and the new segment covers slots 192 to 383.
    const uint64_t total = slotCount_ + slotCount;
    const uint64_t bytes = total * slotSize_;
    const bool resized = platform::resizeFile(scratch_, bytes);
#if !defined(_WIN32)
    // Pages past the end of a file cannot be written through a mapping.
    if (!resized) {
        setError("cannot grow the scratch file " + scratchPath_ + " to " + std::to_string(bytes) +
                 " bytes: " + systemError());
        return false;
    }
#else
    (void)resized;  // mapping a longer view lengthens the file on Windows
#endif
    // Each view maps the whole file from its start, so earlier segments stay mapped and the slot
    // pointers already handed out stay valid. The size check catches a mapping that did not
    // lengthen the file.
    platform::MappedView view = platform::mapFile(scratch_, bytes, true);
    if (!view.data || platform::fileSize(scratch_) < bytes) {
        if (view.data) platform::unmapFile(view, 0);
        setError("cannot map " + std::to_string(bytes) + " bytes of the scratch file " + scratchPath_ + ": " +
                 systemError());
        return false;
    }
    segments_.push_back({view, slotCount_, slotCount});
    slotCount_ = total;
    // One bit per slot, rounded up to whole 64-bit words; the added words start clear.
    slotBits_.resize((total + 63) / 64, 0);
    return true;
}

QRNDisk::Slot QRNDisk::takeSlot()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return {};
    uint64_t index = slotCount_;
    // The scan starts at firstFreeWord_, below which every word is full. countr_one gives the
    // lowest clear bit of the first word that is not all ones.
    for (size_t w = firstFreeWord_; w < slotBits_.size(); ++w) {
        if (slotBits_[w] != ~0ull) {
            index = w * 64 + static_cast<uint64_t>(std::countr_one(slotBits_[w]));
            firstFreeWord_ = w;
            break;
        }
    }
    // A clear bit past slotCount_ in a partly used last word also lands here, so only slots that
    // exist are handed out.
    if (index >= slotCount_) {
        index = slotCount_;
        firstFreeWord_ = static_cast<size_t>(index / 64);
        // Grows by the current count, at least 16 and never past kMaxSlots: 192 slots become 384.
        const uint64_t more = std::min(kMaxSlots - slotCount_, std::max<uint64_t>(slotCount_, 16));
        if (more == 0) {
            setError("every one of the 1,000,000,000 scratch slots is in use");
            return {};
        }
        if (!addScratchSegment(more)) return {};
    }
    // Disk blocks are reserved in kReserveStep steps ahead of the highest slot taken, capped at
    // the file's full slot length.
    const uint64_t end = (index + 1) * slotSize_;
    if (end > scratchReserved_) {
        const uint64_t target = std::min(std::max(end, scratchReserved_ + kReserveStep), slotCount_ * slotSize_);
        std::string why;
        if (!reserveFileSpace(scratch_, scratchReserved_, target - scratchReserved_, why)) {
            setError("scratch file " + scratchPath_ + ": " + why);
            return {};
        }
        scratchReserved_ = target;
    }
    slotBits_[index / 64] |= 1ull << (index % 64);
    // Finds the segment whose range holds the index. Because every segment maps from the file
    // start, the address is that segment's base plus the slot's offset.
    const Segment* segment = &segments_.back();
    for (const Segment& s : segments_)
        if (index >= s.firstSlot && index < s.firstSlot + s.slotCount) segment = &s;
    return {static_cast<int64_t>(index), segment->view.data + index * slotSize_};
}

void QRNDisk::releaseSlot(int64_t index)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Indices out of range, including -1 from a failed takeSlot, are ignored.
    if (index < 0 || static_cast<uint64_t>(index) >= slotCount_) return;
    const size_t word = static_cast<size_t>(index / 64);
    slotBits_[word] &= ~(1ull << (index % 64));
    // Lowering firstFreeWord_ keeps the rule that no clear bit lies in a word below it.
    firstFreeWord_ = std::min(firstFreeWord_, word);
}

void QRNDisk::reserveHierarchy(uint64_t nodeCount)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Leaves room at the start for the header and one record per node, so the blocks appended
    // afterwards can already sit where finalise needs them.
    writePosition_ = QRNHeader::kLength + kHierarchyRecordBytes * nodeCount;
}

bool QRNDisk::ensureOutput(uint64_t end)
{
    if (end > outputView_.length) {
        // Grows by at least half the current length: a 100 MB output that needs 101 MB becomes 150
        // MB, so repeated appends rarely remap.
        const uint64_t length = std::max(end, outputView_.length + outputView_.length / 2);
        // Every write into the view happens under the mutex, so no other thread is writing through
        // the old view while it is unmapped.
        platform::unmapFile(outputView_, 0);
        if (platform::resizeFile(outputFile_, length)) outputView_ = platform::mapFile(outputFile_, length, true);
        if (!outputView_.data) {
            setError("cannot grow " + partialPath_ + " to " + std::to_string(length) + " bytes: " + systemError());
            open_ = false;  // nothing more can be written
            return false;
        }
    }
    if (end > outputReserved_) {
        // Reservation runs at least kReserveStep ahead of the last reservation, but never past the
        // mapped length.
        const uint64_t target = std::min(std::max(end, outputReserved_ + kReserveStep), outputView_.length);
        std::string why;
        if (!reserveFileSpace(outputFile_, outputReserved_, target - outputReserved_, why)) {
            setError(partialPath_ + ": " + why);
            return false;
        }
        outputReserved_ = target;
    }
    return true;
}

uint64_t QRNDisk::append(const uint8_t* block, size_t size)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // After a failed remap, ensureOutput has cleared open_, so this and every later append return
    // 0 at once.
    if (!open_ || !ensureOutput(writePosition_ + size)) return 0;
    std::memcpy(outputView_.data + writePosition_, block, size);
    const uint64_t offset = writePosition_;
    writePosition_ += size;
    return offset;
}

bool QRNDisk::finalise(const uint8_t* header, const std::vector<uint8_t>& hierarchy, const std::vector<BlockMove>& blocks)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return false;
    // The final layout is the header, then the hierarchy records, then the blocks packed in the
    // order given.
    const uint64_t tableEnd = QRNHeader::kLength + hierarchy.size();
    bool inPlace = true;
    uint64_t end = tableEnd;
    for (const BlockMove& b : blocks) {
        // Blocks lie back to back from the table's end, each taken from a
        // region this disk wrote.
        const char* fault = b.to != end ? "the node blocks are not laid out back to back"
                            : b.from < QRNHeader::kLength || b.from + b.size > writePosition_
                                ? "a node block lies outside the written output"
                                : nullptr;
        if (fault) {
            setError(fault);
            closeFiles();
            platform::removeFile(scratchPath_);
            platform::removeFile(partialPath_);
            return false;
        }
        // The file can be finished in place only when every block already sits at its final
        // offset.
        inPlace = inPlace && b.from == b.to;
        end += b.size;
    }
    finalLength_ = end;
    bool ok = true;
    std::string finished = partialPath_;
    if (inPlace) {
        // With no blocks the mapped length may be shorter than the table, so it is grown first.
        if (!ensureOutput(tableEnd)) {
            closeFiles();
            platform::removeFile(scratchPath_);
            platform::removeFile(partialPath_);
            return false;
        }
        std::memcpy(outputView_.data, header, QRNHeader::kLength);
        if (!hierarchy.empty()) std::memcpy(outputView_.data + QRNHeader::kLength, hierarchy.data(), hierarchy.size());
        // The view is unmapped before the cut because after growth the mapping may be longer than
        // finalLength_.
        platform::unmapFile(outputView_, 0);
        ok = platform::resizeFile(outputFile_, finalLength_);
        if (!ok) setError("cannot cut " + partialPath_ + " to " + std::to_string(finalLength_) + " bytes: " + systemError());
    } else {
        // When blocks are out of place they are copied into a fresh file beside the target; the
        // partial output is removed below.
        finished = path_ + ".ordered";
        ok = writeOrdered(header, hierarchy, blocks, finished, finalLength_);
    }
    // Both files are closed before the move, and the scratch file is deleted whatever the outcome.
    closeFiles();
    platform::removeFile(scratchPath_);
    if (finished != partialPath_) platform::removeFile(partialPath_);
    std::string why;
    if (ok && !replaceFile(finished, path_, why)) {
        setError(why);
        ok = false;
    }
    // On failure the finished file is removed as well, so no temporary is left behind.
    if (!ok) platform::removeFile(finished);
    // finalised_ keeps discard from removing the partial path.
    finalised_ = ok;
    return ok;
}

bool QRNDisk::writeOrdered(const uint8_t* header, const std::vector<uint8_t>& hierarchy,
                           const std::vector<BlockMove>& blocks, const std::string& orderedPath, uint64_t length)
{
    platform::NativeFile file = platform::openFile(orderedPath, true, platform::OpenRule::CreateOrTruncate);
    if (!file.valid()) {
        setError("cannot create " + orderedPath + ": " + systemError());
        return false;
    }
    std::string why;
    // The whole length is resized and reserved before mapping, so a full disk shows up as an error
    // here instead of a fault during the copy.
    bool ok = platform::resizeFile(file, length) && reserveFileSpace(file, 0, length, why);
    platform::MappedView view;
    if (ok) view = platform::mapFile(file, length, true);
    if (!view.data) {
        // A failed reservation reports its own reason; otherwise the system error from the resize
        // or the mapping is used.
        setError(orderedPath + ": " + (why.empty() ? systemError() : why));
        platform::closeFile(file);
        return false;
    }
    std::memcpy(view.data, header, QRNHeader::kLength);
    if (!hierarchy.empty()) std::memcpy(view.data + QRNHeader::kLength, hierarchy.data(), hierarchy.size());
    // Each block is read from the output view, which is still mapped in this path, at its appended
    // offset and copied to its final one.
    for (const BlockMove& b : blocks) std::memcpy(view.data + b.to, outputView_.data + b.from, b.size);
    platform::unmapFile(view, 0);
    platform::closeFile(file);
    return true;
}

void QRNDisk::discard()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Once closeFiles has closed both handles this returns at once, so repeated calls, and the
    // destructor after finalise, do nothing.
    if (!outputFile_.valid() && !scratch_.valid()) return;
    closeFiles();
    platform::removeFile(scratchPath_);
    if (!finalised_) platform::removeFile(partialPath_);
}

void QRNDisk::closeFiles()
{
    open_ = false;
    if (outputView_.data) platform::unmapFile(outputView_, 0);
    platform::closeFile(outputFile_);
    for (Segment& s : segments_) platform::unmapFile(s.view, 0);
    segments_.clear();
    platform::closeFile(scratch_);
}

void QRNDisk::setError(const std::string& message)
{
    if (error_.empty()) error_ = message;
}

bool QRNDisk::ready() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Any recorded error, such as a failed reservation, makes the disk not ready even while its
    // files stay open.
    return open_ && error_.empty();
}

std::string QRNDisk::error() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

uint64_t QRNDisk::slotCapacity() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return slotCount_;
}

uint64_t QRNDisk::outputCapacity() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return outputView_.length;
}

} // namespace tarnix::build
