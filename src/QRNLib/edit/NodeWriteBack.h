#pragma once
// Writing an edited node back into its cloud's file, and the hold an edit
// call keeps on the files it writes.
#include <cstdint>
#include <map>
#include <vector>

namespace tarnix {

class EditJournal;
class PointCloud;
class QRNNode;

// Nodes of the uncompressed formats 20 and 21 can be rewritten in place.
bool inPlaceEditable(const QRNNode& node);

// The journals of the clouds one edit call writes. Released when the call
// ends, which flushes the files and retires the journals.
class EditSession {
public:
    EditSession() = default;
    ~EditSession();
    EditSession(const EditSession&) = delete;
    EditSession& operator=(const EditSession&) = delete;

    // The journal to write `cloud` through, or null when the cloud cannot
    // write its file: its edits then stay in memory, which is said once.
    EditJournal* journalFor(PointCloud& cloud);

private:
    std::map<const PointCloud*, EditJournal*> journals_;
};

// Writes the node's edited block and its hierarchy record into the file
// (old bytes journalled first) and drops its packed copy so that it is
// loaded again. Without a journal the block is kept in memory in place of
// the file's. The caller holds the node lock exclusively. False when the
// file was left unchanged because the old bytes could not be journalled.
// `journalled`: the length of the node's block that journalNodes() has
// already saved with its record (0: none); a longer block is saved again.
bool writeBack(QRNNode& node, const std::vector<uint8_t>& block, EditJournal* journal, uint64_t journalled = 0);
// Saves the old blocks and records of nodes an edit call is about to
// rewrite, with one flush for them all, so their jobs need not flush one by
// one. Returns the saved block length of each node, or an empty list when
// they could not be saved (nothing may be written then) or there is no
// journal.
std::vector<uint64_t> journalNodes(const std::vector<QRNNode*>& nodes, EditJournal* journal);
// A test seam: called once a node's old bytes are journalled, just before
// its new bytes are written (the crash test tears a write here).
using WriteBackProbe = void (*)(QRNNode& node, const std::vector<uint8_t>& block);
void setWriteBackProbe(WriteBackProbe probe);

// Rewrites only the node's hierarchy record (the node lock is held).
bool writeRecordBack(QRNNode& node, EditJournal* journal);

} // namespace tarnix
