#include "edit/EditJournal.h"

#include "format/ByteIO.h"
#include "format/PointCloudFile.h"
#include "platform/Log.h"

#include <map>
#include <vector>

namespace tarnix {

namespace {

// Entry: magic, range count, then per range its offset, length and old
// bytes, then a checksum of everything before it in the entry.
constexpr uint32_t kEntryMagic = 0x4C4E524Au;  // "JRNL"
constexpr uint32_t kMaxRanges = 16;
constexpr uint64_t kMaxRangeBytes = uint64_t{1} << 31;

uint64_t checksum(const uint8_t* p, size_t n, uint64_t h = 1469598103934665603ull)
{
    // FNV-1a over 8-byte words, then the tail bytes.
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        h ^= loadLE<uint64_t>(p + i);
        h *= 1099511628211ull;
        h ^= h >> 29;
    }
    for (; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

std::mutex registryMutex;
std::map<std::string, std::unique_ptr<EditJournal>>& journals()
{
    static std::map<std::string, std::unique_ptr<EditJournal>> all;
    return all;
}

struct Entry {
    std::vector<EditJournal::Range> ranges;
    std::vector<uint64_t> dataAt;  // journal offsets of each range's bytes
};

// Reads the complete entries of a journal; stops at the first torn or
// damaged one (written when the crash came, before its ranges were touched).
std::vector<Entry> readEntries(const platform::NativeFile& f, uint64_t size)
{
    std::vector<Entry> entries;
    uint64_t at = 0;
    std::vector<uint8_t> bytes;
    while (at + 8 <= size) {
        uint8_t head[8];
        if (!platform::readAt(f, at, head, 8)) break;
        if (loadLE<uint32_t>(head) != kEntryMagic) break;
        const uint32_t count = loadLE<uint32_t>(head + 4);
        if (count == 0 || count > kMaxRanges) break;
        // The ranges' headers first, to find where the entry ends.
        Entry e;
        uint64_t cursor = at + 8;
        bool ok = true;
        for (uint32_t r = 0; r < count; ++r) {
            uint8_t rh[12];
            if (cursor + 12 > size || !platform::readAt(f, cursor, rh, 12)) {
                ok = false;
                break;
            }
            const uint64_t offset = loadLE<uint64_t>(rh);
            const uint32_t length = loadLE<uint32_t>(rh + 8);
            if (length > kMaxRangeBytes || cursor + 12 + length > size) {
                ok = false;
                break;
            }
            e.ranges.push_back({offset, length});
            e.dataAt.push_back(cursor + 12);
            cursor += 12 + length;
        }
        if (!ok || cursor + 8 > size) break;
        // Then the whole entry against its checksum, as it was written.
        bytes.resize(static_cast<size_t>(cursor + 8 - at));
        if (!platform::readAt(f, at, bytes.data(), bytes.size())) break;
        if (loadLE<uint64_t>(bytes.data() + bytes.size() - 8) != checksum(bytes.data(), bytes.size() - 8)) break;
        entries.push_back(std::move(e));
        at = cursor + 8;
    }
    return entries;
}

} // namespace

std::string EditJournal::journalPath(const std::string& utf8Path)
{
    return utf8Path + "-journal";
}

EditJournal* EditJournal::acquire(const std::string& utf8Path, std::shared_ptr<PointCloudFile> file)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    auto& slot = journals()[utf8Path];
    if (!slot) slot.reset(new EditJournal(utf8Path, std::move(file)));
    ++slot->users_;
    return slot.get();
}

void EditJournal::release(EditJournal* journal)
{
    if (!journal) return;
    // Under the registry's mutex, so no new user can start a journal file
    // of the same name while this one is being removed.
    std::lock_guard<std::mutex> lock(registryMutex);
    if (--journal->users_ > 0) return;
    journal->retire();
    journals().erase(journal->key_);
}

void EditJournal::retire()
{
    if (!journal_.valid()) return;
    // The new bytes reach the disk before the journal that could undo them
    // goes; a journal that stays behind only rolls back finished edits.
    if (file_ && !file_->flush()) {
        logError("The edited file could not be flushed; its journal %s is kept.\n", path_.c_str());
        platform::closeFile(journal_);
        return;
    }
    platform::closeFile(journal_);
    platform::removeFile(path_);
}

bool EditJournal::save(const Range* ranges, int count, bool flush)
{
    if (count <= 0 || count > static_cast<int>(kMaxRanges)) return false;
    std::vector<uint8_t> entry(8);
    storeLE(entry.data(), kEntryMagic);
    storeLE(entry.data() + 4, static_cast<uint32_t>(count));
    for (int r = 0; r < count; ++r) {
        const size_t at = entry.size();
        entry.resize(at + 12 + ranges[r].length);
        storeLE(entry.data() + at, ranges[r].offset);
        storeLE(entry.data() + at + 8, ranges[r].length);
        if (!file_->read(entry.data() + at + 12, 0, static_cast<int64_t>(ranges[r].offset),
                         static_cast<int>(ranges[r].length)))
            return false;
    }
    const uint64_t h = checksum(entry.data(), entry.size());
    const size_t at = entry.size();
    entry.resize(at + 8);
    storeLE(entry.data() + at, h);

    uint64_t entryEnd;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failed_) return false;
        if (!journal_.valid()) {
            journal_ = platform::openFile(path_, true, platform::OpenRule::CreateOrTruncate);
            if (!journal_.valid()) {
                failed_ = true;
                logError("Cannot create the edit journal %s: %s. The file is left unchanged.\n", path_.c_str(),
                         platform::errorMessage(platform::lastError()).c_str());
                return false;
            }
            end_ = 0;
        }
        if (!platform::writeAt(journal_, end_, entry.data(), entry.size())) {
            // A torn entry at the end is ignored by a rollback, and no later
            // entry may follow it.
            failed_ = true;
            logError("Cannot write the edit journal %s. The file is left unchanged.\n", path_.c_str());
            return false;
        }
        end_ += entry.size();
        entryEnd = end_;
    }
    return !flush || flushUpTo(entryEnd);
}

bool EditJournal::flushAll()
{
    uint64_t end;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failed_) return false;
        if (!journal_.valid()) return true;
        end = end_;
    }
    return flushUpTo(end);
}

bool EditJournal::flushUpTo(uint64_t entryEnd)
{
    // Group commit: one flush makes every entry written before it durable,
    // so jobs that finish together share it.
    std::lock_guard<std::mutex> sync(syncMutex_);
    if (synced_ >= entryEnd) return true;
    uint64_t target;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        target = end_;
    }
    if (!platform::syncFile(journal_)) {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
        logError("Cannot flush the edit journal %s. The file is left unchanged.\n", path_.c_str());
        return false;
    }
    synced_ = target;
    return true;
}

bool EditJournal::recover(const std::string& utf8Path)
{
    const std::string path = journalPath(utf8Path);
    if (!platform::fileExists(path)) return true;
    platform::NativeFile j = platform::openFile(path, false, platform::OpenRule::ExistingOnly);
    if (!j.valid()) {
        logError("The edit journal %s cannot be read; the file is not rolled back.\n", path.c_str());
        return false;
    }
    const uint64_t size = platform::fileSize(j);
    const std::vector<Entry> entries = readEntries(j, size == UINT64_MAX ? 0 : size);
    bool ok = true;
    if (!entries.empty()) {
        platform::NativeFile f = platform::openFile(utf8Path, true, platform::OpenRule::ExistingOnly);
        const uint64_t fileSize = f.valid() ? platform::fileSize(f) : 0;
        ok = f.valid();
        std::vector<uint8_t> bytes;
        for (auto e = entries.rbegin(); ok && e != entries.rend(); ++e) {
            for (size_t r = 0; ok && r < e->ranges.size(); ++r) {
                const EditJournal::Range& range = e->ranges[r];
                if (!fitsWithin(range.offset, range.length, fileSize)) {
                    logError("The edit journal %s names bytes outside the file; they are skipped.\n", path.c_str());
                    continue;
                }
                bytes.resize(range.length);
                ok = platform::readAt(j, e->dataAt[r], bytes.data(), range.length) &&
                     platform::writeAt(f, range.offset, bytes.data(), range.length);
            }
        }
        ok = ok && platform::syncFile(f);
        platform::closeFile(f);
        if (ok)
            logLine("Rolled back an unfinished edit of %s from its journal (%zu node writes).\n", utf8Path.c_str(),
                    entries.size());
        else
            logError("The unfinished edit of %s could not be rolled back; its journal %s is kept.\n",
                     utf8Path.c_str(), path.c_str());
    }
    platform::closeFile(j);
    if (ok) platform::removeFile(path);
    return ok;
}

} // namespace tarnix
