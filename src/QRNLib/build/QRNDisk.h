#pragma once
// The two files of one build. The output file receives the node blocks at an
// advancing write position and, at the end, the header and the hierarchy;
// it is written under a temporary name next to the target and moved over
// the target only when it is complete, so a cancelled or failed build never
// leaves a half-written file or harms an older file at that path. The
// scratch file holds the points of the leaves while they are being filled,
// in fixed slots of 32767 records.
//
// Both files grow when the data outgrow their first size: the output is
// remapped under the allocation mutex (every write into it happens under
// that mutex), the scratch file gains a new mapped segment, so the slots
// already handed out never move. Disk blocks are claimed before a region is
// written, so a full disk fails the build instead of the process.
//
// Shared by every node of a build; slot calls come from the inserting
// threads, block appends from the compile threads.
#include "build/BuildFormat.h"
#include "platform/NativeFile.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tarnix::build {

class QRNDisk {
public:
    static constexpr uint64_t kMaxSlots = 1000000000;

    // Creates the output (`size` bytes) and scratch (3 x `size` bytes)
    // files for a build into `utf8Path`, with slots of `slotSize` bytes.
    // Throws std::runtime_error when a file cannot be created.
    QRNDisk(const std::string& utf8Path, uint64_t size, uint64_t slotSize);
    // Closes both files; deletes the scratch file and, unless the build was
    // finalised, the output.
    ~QRNDisk();
    QRNDisk(const QRNDisk&) = delete;
    QRNDisk& operator=(const QRNDisk&) = delete;

    struct Slot {
        int64_t index = -1;
        uint8_t* data = nullptr;  // slotSize bytes, valid until the disk closes
    };
    // The lowest free slot, growing the scratch file when every slot is in
    // use. Index -1 when none can be had; error() says why.
    Slot takeSlot();
    void releaseSlot(int64_t index);
    uint64_t slotSize() const { return slotSize_; }

    // Sets the write position after the header and `nodeCount` records.
    void reserveHierarchy(uint64_t nodeCount);
    // Copies a node block to the write position and advances it. Returns
    // the block's offset, or 0 when the output could not grow (error()).
    uint64_t append(const uint8_t* block, size_t size);
    // A node block's place in the output as appended and in the final file.
    struct BlockMove {
        uint64_t from = 0, to = 0, size = 0;
    };
    // Writes the 124-byte header and the hierarchy records at the start and
    // every block at its final place (`blocks`, in file order, packed after
    // the hierarchy), cuts the file after its last block, closes both files
    // and moves the output into place. Blocks already in place stay where
    // they are; otherwise the final file is written afresh beside the
    // output. False on failure (error()); nothing is left behind.
    bool finalise(const uint8_t* header, const std::vector<uint8_t>& hierarchy, const std::vector<BlockMove>& blocks);
    // Closes both files and deletes the scratch file and the unfinished
    // output. Later calls do nothing.
    void discard();

    bool ready() const;
    std::string error() const;
    uint64_t finalLength() const { return finalLength_; }
    const std::string& path() const { return path_; }
    const std::string& outputPath() const { return partialPath_; }
    const std::string& scratchPath() const { return scratchPath_; }
    uint64_t slotCapacity() const;
    uint64_t outputCapacity() const;

private:
    struct Segment {
        platform::MappedView view;  // maps the file from its start
        uint64_t firstSlot = 0;
        uint64_t slotCount = 0;
    };

    // The caller holds mutex_.
    bool addScratchSegment(uint64_t slotCount);
    bool ensureOutput(uint64_t end);
    void setError(const std::string& message);
    void closeFiles();
    bool writeOrdered(const uint8_t* header, const std::vector<uint8_t>& hierarchy, const std::vector<BlockMove>& blocks,
                      const std::string& orderedPath, uint64_t length);

    std::string path_, partialPath_, scratchPath_;
    uint64_t slotSize_;

    mutable std::mutex mutex_;  // the allocation mutex
    platform::NativeFile outputFile_;
    platform::MappedView outputView_;
    uint64_t outputReserved_ = 0;  // bytes from the start with disk blocks
    uint64_t writePosition_ = 0;
    uint64_t finalLength_ = 0;
    platform::NativeFile scratch_;
    std::vector<Segment> segments_;
    uint64_t slotCount_ = 0;
    uint64_t scratchReserved_ = 0;
    std::vector<uint64_t> slotBits_;  // bit i set while slot i is in use
    size_t firstFreeWord_ = 0;         // no clear bit below this word
    bool open_ = false;
    bool finalised_ = false;
    std::string error_;
};

} // namespace tarnix::build
