#pragma once
// Uploading a local file into the logged-in account of the cloud service.
// The service hands out presigned object-store URLs; the bytes go to the
// object store directly. Files under 5 MiB (rounded down to whole MiB) go
// up in one PUT; larger ones in 5 MiB parts sent in parallel on the
// writable-work pool, failed parts being retried in later rounds until all
// are up or the upload is aborted, then joined by a completion request.
//
// One upload runs at a time, on a thread of its own; the host polls its
// progress and may abort it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace tarnix::remote {

class CirrupaUpload {
public:
    static constexpr int64_t kPartSize = 5 * 1048576;
    static constexpr int64_t kMiB = 1048576;

    static CirrupaUpload& instance();

    // Starts uploading the file at utf8Path. 1 when the upload thread was
    // started; 0 (with a message) when not logged in, when the file cannot
    // be opened or when an upload is already running.
    int start(const std::string& utf8Path);
    // Stops posting parts and asks the service to abort the multipart
    // upload; parts being sent finish, no completion is sent.
    void abort();
    // abort(), then waits until the upload thread has ended. Nothing when no
    // upload runs.
    void abortAndWait();
    // done / total; 0 before any upload.
    float progress() const;
    int64_t done() const { return done_.load(); }
    int64_t total() const { return total_.load(); }
    bool running() const;

private:
    CirrupaUpload() = default;

    void run(std::string path, std::string name, int64_t size);
    bool doUpload(const std::string& path, const std::string& name, int64_t size);
    bool doSmallUpload(const std::string& path, const std::string& name, int64_t size);
    void partJob(const std::string& path, const std::string& name, int64_t size);
    // Sleeps before the next round when the last one got nothing up; false
    // when the upload was aborted meanwhile.
    bool pauseBeforeRetry(int& delayMs);
    void sendAbort(const std::string& name, const std::string& id);
    void logAccountFigures(int64_t size);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false;
    std::atomic<bool> aborted_{false};
    bool abortSent_ = false;
    std::string name_;      // of the multipart upload, for the abort request
    std::string uploadId_;  // ditto

    std::atomic<int64_t> done_{0};
    std::atomic<int64_t> total_{0};

    // The parts still to send (indices from 0) and how many are up.
    std::mutex partsMutex_;
    std::deque<int64_t> pending_;
    std::atomic<int64_t> partsUp_{0};
};

} // namespace tarnix::remote
