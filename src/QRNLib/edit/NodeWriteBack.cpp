/*
 * Rewrites nodes of formats 20 and 21 in place, journalling the old bytes first. journalNodes
 * saves a batch's old data blocks and 17-byte hierarchy records with one flush. writeBack then
 * journals again only a block longer than the one already saved, writes the block and the record,
 * and drops the packed copy; writeRecordBack does the same for the record alone. EditSession hands
 * out one journal per cloud for an edit call and releases them when it is destroyed. Without a
 * journal, an edited block is kept in node.memoryBlock and the file is not touched.
 */
#include "edit/NodeWriteBack.h"

#include "api/PointCloud.h"
#include "edit/EditJournal.h"
#include "format/PointCloudFile.h"
#include "format/QRNNode.h"
#include "platform/Log.h"
#include "platform/Text.h"

#include <atomic>
#include <memory>
#include <shared_mutex>

namespace tarnix {

bool inPlaceEditable(const QRNNode& node)
{
    return node.version == 20 || node.version == 21;
}

EditSession::~EditSession()
{
    // Each cached entry is released once, here, so a cloud's journal is held exactly as long as
    // the edit call that asked for it.
    for (auto& [cloud, journal] : journals_) EditJournal::release(journal);
}

EditJournal* EditSession::journalFor(PointCloud& cloud)
{
    // A cloud seen again in the same call gets its cached entry, a null one included, so no second
    // journal is acquired and the warning is not repeated.
    if (auto found = journals_.find(&cloud); found != journals_.end()) return found->second;
    EditJournal* journal = nullptr;
    // Only a writable cloud whose file is open, not read-only and without a compact table gets a
    // journal; every other cloud gets null.
    if (cloud.writable && cloud.file && !cloud.file->isReadOnly() && !cloud.file->hasCompactTable()) {
        journal = EditJournal::acquire(platform::toUtf8(cloud.path), cloud.file);
    } else if (!cloud.editsInMemoryNoted.exchange(true)) {
        logWarning("Cloud %d cannot write its file: its edits are kept in memory only.\n", cloud.id);
    }
    journals_[&cloud] = journal;
    return journal;
}

namespace {

constexpr uint64_t kRecordBytes = 17;
std::atomic<WriteBackProbe> probe{nullptr};

uint64_t recordOffset(const QRNNode& node)
{
    // Hierarchy records are 17 bytes each from offset 124 on: the node at index 3 has its record
    // at 124 + 51 = 175.
    return 124 + kRecordBytes * node.index;
}

} // namespace

void setWriteBackProbe(WriteBackProbe p)
{
    probe.store(p);
}

std::vector<uint64_t> journalNodes(const std::vector<QRNNode*>& nodes, EditJournal* journal)
{
    std::vector<uint64_t> lengths;
    if (!journal) return lengths;
    for (QRNNode* node : nodes) {
        std::shared_lock<platform::RwLock> guard(node->lock);
        const uint64_t length = node->blockLength();
        // A single node that cannot be rewritten, or whose block does not fit a 32-bit length,
        // turns the whole batch into an empty result.
        if (!inPlaceEditable(*node) || length > UINT32_MAX) return {};
        const EditJournal::Range ranges[2] = {{node->dataOffset, static_cast<uint32_t>(length)},
                                              {recordOffset(*node), static_cast<uint32_t>(kRecordBytes)}};
        // Each save skips its own flush; the single flushAll after the loop covers the whole
        // batch.
        if (!journal->save(ranges, 2, false)) return {};
        lengths.push_back(length);
    }
    if (!journal->flushAll()) return {};
    return lengths;
}

bool writeBack(QRNNode& node, const std::vector<uint8_t>& block, EditJournal* journal, uint64_t journalled)
{
    if (!inPlaceEditable(node) || !node.file) return false;
    // With no journal the file stays as it was, and the copy of the block serves every later read.
    if (!journal) {
        // Served by readData in place of the file's bytes from now on.
        node.memoryBlock = std::make_unique<std::vector<uint8_t>>(block);
        node.uncache(false);
        return true;
    }
    const EditJournal::Range ranges[2] = {{node.dataOffset, static_cast<uint32_t>(block.size())},
                                          {recordOffset(node), static_cast<uint32_t>(kRecordBytes)}};
    // Only a block longer than the saved length is journalled again; with journalled at 0, any
    // non-empty block is saved. A failed save returns before any byte of the file changes.
    if (block.size() > journalled && !journal->save(ranges, 2)) return false;
    if (WriteBackProbe p = probe.load()) p(node, block);
    node.file->write(block.data(), static_cast<int64_t>(node.dataOffset), static_cast<int>(block.size()));
    // The record is rewritten after the block, so a point count lowered by the caller reaches the
    // file.
    node.writeRecord();
    node.uncache(false);
    return true;
}

bool writeRecordBack(QRNNode& node, EditJournal* journal)
{
    if (!inPlaceEditable(node) || !node.file) return false;
    // Without a journal only the packed copy is dropped: the record is not written, so a changed
    // point count lives in memory only.
    if (journal) {
        const EditJournal::Range range{recordOffset(node), static_cast<uint32_t>(kRecordBytes)};
        if (!journal->save(&range, 1)) return false;
        node.writeRecord();
    }
    node.uncache(false);
    return true;
}

} // namespace tarnix
