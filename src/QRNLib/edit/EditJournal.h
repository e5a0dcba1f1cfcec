#pragma once
// The rollback journal of a cloud file that edits rewrite in place. Before
// a node's block and hierarchy record are overwritten, their old bytes are
// appended to "<file>-journal" and flushed to the disk; when the last edit
// call working on the file ends, the file's new bytes are flushed and the
// journal is removed. A crash at any moment therefore leaves either no
// journal (every write done and on the disk) or a journal whose complete
// entries, applied newest first, give back the bytes from before the
// unfinished edit call: never a node that is half old and half new.
// Opening a file with a journal beside it rolls the file back first.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/NativeFile.h"

namespace tarnix {

class PointCloudFile;

class EditJournal {
public:
    struct Range {
        uint64_t offset;
        uint32_t length;
    };

    // The journal of the file at `utf8Path`, shared by the edit calls that
    // work on it at the same time; `file` is its writable byte source. Each
    // acquire is matched by a release; the last release flushes the file and
    // removes the journal.
    static EditJournal* acquire(const std::string& utf8Path, std::shared_ptr<PointCloudFile> file);
    static void release(EditJournal* journal);
    // Rolls the file back from a journal left beside it by a crash and
    // removes the journal. False when a journal is there but the file could
    // not be rolled back (it is then left as it is, journal included).
    static bool recover(const std::string& utf8Path);
    static std::string journalPath(const std::string& utf8Path);

    ~EditJournal() = default;
    EditJournal(const EditJournal&) = delete;
    EditJournal& operator=(const EditJournal&) = delete;

    // Saves the present bytes of the ranges and, with `flush`, waits until
    // they are on the disk. False when they could not be saved: the caller
    // must not overwrite them. Without `flush`, flushAll() must succeed
    // before they are overwritten.
    bool save(const Range* ranges, int count, bool flush = true);
    bool flushAll();

private:
    EditJournal(std::string key, std::shared_ptr<PointCloudFile> file)
        : key_(key), path_(journalPath(key)), file_(std::move(file))
    {
    }
    void retire();
    bool flushUpTo(uint64_t end);

    std::string key_;   // the edited file's path
    int users_ = 0;     // guarded by the registry's mutex

    std::mutex mutex_;      // the journal's end and its writes
    std::mutex syncMutex_;  // flushes, one at a time
    uint64_t synced_ = 0;   // bytes known to be on the disk (under syncMutex_)
    std::string path_;  // the journal's
    std::shared_ptr<PointCloudFile> file_;
    platform::NativeFile journal_;
    uint64_t end_ = 0;
    bool failed_ = false;
};

} // namespace tarnix
