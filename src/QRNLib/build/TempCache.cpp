/*
 * Keeps one process-wide temporary file of 17-byte point records, appended batch by batch, and
 * reads chosen batches back out moved by an offset. create resets the counters, closes any
 * previous file and truncates a new one. add stores each point as float offsets from the first
 * point ever added and grows the box in the (x, -z, y) axis order. transfer seeks to a batch's
 * first record, rebuilds double positions and hands them to a sink in chunks. Every public method
 * takes the one mutex, and closeLocked, which deletes the file and frees the buffers, runs only
 * with it held.
 */
#include "build/TempCache.h"

#include "build/QRNBuilder.h"
#include "platform/NativeFile.h"
#include "platform/Log.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cstring>
#include <filesystem>

namespace tarnix::build {

namespace {

// Records per file read or write: one chunk of records_ is 65536 × 17 = 1,114,112 bytes.
constexpr int kIoRecords = 65536;

std::filesystem::path fromUtf8(const std::string& s)
{
    // Building the path from a u8string makes std::filesystem read the bytes as UTF-8 rather than
    // in the native narrow encoding.
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

} // namespace

TempCache& TempCache::instance()
{
    // The constructor is private, so this function-local static is the only instance; it is built
    // on the first call.
    static TempCache cache;
    return cache;
}

TempCache::~TempCache()
{
    // Locking here keeps closeLocked under the same rule as every other caller, so the file is
    // deleted when the instance is destroyed.
    std::lock_guard<std::mutex> lock(mutex_);
    closeLocked();
}

void TempCache::resetState()
{
    batches_.clear();
    batchStart_.clear();
    total_ = 0;
    broken_ = false;
    // The box starts inverted (min DBL_MAX, max -DBL_MAX) so the first point sets both ends; an
    // empty cache reports this inverted box.
    for (int k = 0; k < 3; ++k) {
        box_[k] = DBL_MAX;
        box_[k + 3] = -DBL_MAX;
        origin_[k] = 0;
    }
}

int TempCache::create(const std::string& utf8Path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    resetState();
    if (!closeLocked()) return 0;
    // in|out|trunc creates the file or empties an existing one, and one stream serves both the
    // writes of add and the reads of transfer.
    file_.open(fromUtf8(utf8Path), std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file_.is_open()) {
        logError("Cannot create the point cache %s: %s.\n", utf8Path.c_str(), std::strerror(errno));
        // Clearing the failbit keeps a failed open from leaving the stream in an error state for
        // the next create.
        file_.clear();
        return 0;
    }
    path_ = utf8Path;
    open_ = true;
    return 1;
}

bool TempCache::add(const double* xyz, const uint8_t* attributes, int count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A count of 0 with null positions is accepted and recorded as an empty batch.
    if (!open_ || broken_ || count < 0 || (count > 0 && !xyz)) return false;
    // The origin comes from the first point of the first non-empty batch; later floats hold only
    // differences from it, so large absolute coordinates keep their precision.
    if (total_ == 0 && count > 0) std::copy(xyz, xyz + 3, origin_);
    records_.resize(static_cast<size_t>(kIoRecords) * kRecordBytes);
    file_.clear();
    // Reads in transfer move the stream position, so each batch seeks to the end of the recorded
    // records before writing.
    file_.seekp(total_ * kRecordBytes);
    double box[6];
    // The box is grown in a local copy and stored only after every chunk is written, so a failed
    // write leaves box_ unchanged.
    std::copy(box_, box_ + 6, box);
    for (int begin = 0; begin < count; begin += kIoRecords) {
        const int n = std::min(kIoRecords, count - begin);
        uint8_t* r = records_.data();
        for (int i = begin; i < begin + n; ++i, r += kRecordBytes) {
            const double* p = xyz + 3 * static_cast<size_t>(i);
            // Only the box uses the reordered axes; point (1, 2, 3) counts as (1, -3, 2) there,
            // while the record keeps x, y, z in input order.
            const double axes[3] = {p[0], -p[2], p[1]};
            for (int k = 0; k < 3; ++k) {
                box[k] = std::min(box[k], axes[k]);
                box[k + 3] = std::max(box[k + 3], axes[k]);
            }
            const float offset[3] = {static_cast<float>(p[0] - origin_[0]), static_cast<float>(p[1] - origin_[1]),
                                     static_cast<float>(p[2] - origin_[2])};
            // Record layout: bytes 0–11 hold the three floats, bytes 12–16 the five attribute
            // bytes, zeroed when no attributes are given.
            std::memcpy(r, offset, 12);
            if (attributes)
                std::memcpy(r + 12, attributes + 5 * static_cast<size_t>(i), 5);
            else
                std::memset(r + 12, 0, 5);
        }
        file_.write(reinterpret_cast<const char*>(records_.data()), static_cast<std::streamsize>(n) * kRecordBytes);
        // Flushed at the end of the batch, so a full disk shows here.
        if (begin + n >= count) file_.flush();
        // A failed write or flush leaves records in the file that no batch accounts for, so
        // broken_ makes add and transfer refuse until the next create.
        if (!file_) {
            logError("Cannot write to the point cache %s: %s.\n", path_.c_str(), std::strerror(errno));
            broken_ = true;
            return false;
        }
    }
    std::copy(box, box + 6, box_);
    // Batch starts are record indexes: after batches of 10 and 4, the third starts at record 14,
    // byte 14 × 17 = 238.
    batchStart_.push_back(total_);
    batches_.push_back(count);
    total_ += count;
    return true;
}

int64_t TempCache::count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
}

void TempCache::boundingBox(double out[6]) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::copy(box_, box_ + 6, out);
}

void TempCache::rewind()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return;
    file_.clear();
    // Buffered writes are flushed before the stream switches to reading.
    file_.flush();
    file_.seekg(0);
}

int TempCache::transfer(int batch, const double from[3], const double to[3], const Sink& sink)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return 0;
    // An index out of range is logged; a broken cache is refused without a message.
    if (batch < 0 || static_cast<size_t>(batch) >= batches_.size()) {
        logError("transferCachePoints: batch %d was never added (the cache holds %zu batches).\n", batch,
                 batches_.size());
        return 0;
    }
    if (broken_) return 0;
    double shift[3] = {0, 0, 0};
    // A null from or to counts as zero; from (10, 0, 0) to (12, 5, 0) moves each point by (2, 5,
    // 0).
    for (int k = 0; k < 3; ++k) shift[k] = (to ? to[k] : 0.0) - (from ? from[k] : 0.0);
    const int count = batches_[batch];
    // An empty batch still calls the sink once, with null pointers and 0, and returns its answer
    // as is.
    if (count == 0) return sink(nullptr, nullptr, 0);
    positions_.resize(3 * static_cast<size_t>(kTransferPoints));
    attributes_.resize(5 * static_cast<size_t>(kTransferPoints));
    records_.resize(static_cast<size_t>(kIoRecords) * kRecordBytes);
    file_.clear();
    file_.flush();
    file_.seekg(batchStart_[batch] * kRecordBytes);
    int result = 1;
    int gathered = 0;
    for (int begin = 0; begin < count;) {
        // Each read is bounded by the chunk size, the rest of the batch and the room left in the
        // hand-over buffer: after 15 full reads 983,040 points are gathered, so the 16th reads
        // 16,960 to fill exactly 1,000,000.
        const int n = std::min({kIoRecords, count - begin, kTransferPoints - gathered});
        file_.read(reinterpret_cast<char*>(records_.data()), static_cast<std::streamsize>(n) * kRecordBytes);
        // A short read returns 0 without handing over the partial chunk; earlier chunks may
        // already have reached the sink.
        if (file_.gcount() != static_cast<std::streamsize>(n) * kRecordBytes) {
            logError("Cannot read batch %d back from the point cache %s.\n", batch, path_.c_str());
            file_.clear();
            return 0;
        }
        const uint8_t* r = records_.data();
        for (int i = 0; i < n; ++i, r += kRecordBytes, ++gathered) {
            float offset[3];
            std::memcpy(offset, r, 12);
            double* p = positions_.data() + 3 * static_cast<size_t>(gathered);
            // Each position is float offset + origin + shift, summed in double.
            for (int k = 0; k < 3; ++k) p[k] = static_cast<double>(offset[k]) + origin_[k] + shift[k];
            std::memcpy(attributes_.data() + 5 * static_cast<size_t>(gathered), r + 12, 5);
        }
        begin += n;
        // A hand-over the sink refuses makes the result 0 but does not stop the loop, so later
        // chunks are still delivered.
        if (gathered == kTransferPoints || begin == count) {
            if (sink(positions_.data(), attributes_.data(), gathered) != 1) result = 0;
            gathered = 0;
        }
    }
    return result;
}

int TempCache::transferToBuild(int batch, const double from[3], const double to[3])
{
    return transfer(batch, from, to, [](const double* xyz, const uint8_t* attributes, int n) {
        // A hand-over counts as taken only when addPoints returns exactly 1.
        return QRNBuilder::instance().addPoints(xyz, attributes, nullptr, n);
    });
}

bool TempCache::close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return closeLocked();
}

bool TempCache::closeLocked()
{
    if (!open_) return true;
    file_.close();
    // When close fails the file stays open and kept, and the cache state is left as it was.
    if (file_.is_open()) return false;
    file_.clear();
    platform::removeFile(path_);
    path_.clear();
    open_ = false;
    // Swapping with empty vectors releases the buffers' capacity, which clear would keep.
    std::vector<double>().swap(positions_);
    std::vector<uint8_t>().swap(attributes_);
    std::vector<uint8_t>().swap(records_);
    return true;
}

bool TempCache::isOpen() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

} // namespace tarnix::build
