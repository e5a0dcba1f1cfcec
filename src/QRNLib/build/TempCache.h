#pragma once
// The engine-wide temporary point cache: a host that does not know the
// extent of its points streams them into a file first, reads back their
// box and count, starts the build with them and then hands the cached
// batches to the build, optionally moved by a fixed offset.
//
// The file holds one 17-byte record per point, batches back to back: x, y, z
// as 32-bit float differences from the first point ever added, then red,
// green, blue, intensity and class. The origin and the batch sizes live only
// here. The file is deleted when the cache is closed.
//
// Meant for one host thread; a mutex keeps concurrent calls from tearing it.
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tarnix::build {

class TempCache {
public:
    static constexpr int kRecordBytes = 17;
    static constexpr int kTransferPoints = 1000000;

    // Receives one hand-over of cached points: positions (3 doubles a
    // point), attributes (5 bytes a point), count. Returns 1 when taken.
    using Sink = std::function<int(const double*, const uint8_t*, int)>;

    static TempCache& instance();
    ~TempCache();

    // Closes and deletes an open cache, then creates the file. 1 on success;
    // 0 when the old cache could not be closed or the file not created.
    int create(const std::string& utf8Path);
    // Appends one batch. False without an open cache, for a negative count,
    // missing positions or a failed write.
    bool add(const double* xyz, const uint8_t* attributes, int count);
    int64_t count() const;
    // Six slots, for the axis order (x, -z, y): min x, min -z, min y, max x,
    // max -z, max y.
    void boundingBox(double out[6]) const;
    // Makes everything added so far readable; batches may be added after.
    void rewind();
    // Reads batch `batch` and hands it to `sink` in chunks of 1,000,000
    // points, each moved by to - from. 1 when every hand-over was taken; 0
    // without a cache, for a batch index that was never added, or when the
    // file cannot be read.
    int transfer(int batch, const double from[3], const double to[3], const Sink& sink);
    // Hands the batch to the running build.
    int transferToBuild(int batch, const double from[3], const double to[3]);
    // Closes and deletes the file. False (keeping the file) when it cannot
    // be closed; true when no cache is open.
    bool close();

    bool isOpen() const;
    const std::string& path() const { return path_; }

private:
    TempCache() = default;
    void resetState();
    bool closeLocked();

    mutable std::mutex mutex_;
    std::string path_;
    std::fstream file_;
    bool open_ = false;
    bool broken_ = false;  // a write failed: the file no longer matches the batches
    double origin_[3] = {0, 0, 0};
    std::vector<int32_t> batches_;
    std::vector<int64_t> batchStart_;  // first record of each batch
    int64_t total_ = 0;
    double box_[6];
    std::vector<uint8_t> records_;
    std::vector<double> positions_;
    std::vector<uint8_t> attributes_;
};

} // namespace tarnix::build
