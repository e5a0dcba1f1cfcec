/*
 * Runs one upload at a time on a detached thread: start checks the file and the login, then run
 * sends files under 5 MiB in one presigned PUT and larger ones as a multipart upload. In the
 * multipart path the part indices sit in a shared queue. Each round submits one pool job per
 * queued index and waits on a Round until every job's Ticket is gone. Rounds repeat with backoff
 * until all parts are up or the upload is aborted. mutex_ guards the running flag, the upload id
 * and the abort bookkeeping, and partsMutex_ guards the queue; done_ and total_ are atomics that
 * progress reads without a lock.
 */
#include "remote/CirrupaUpload.h"

#include "api/Engine.h"
#include "platform/Log.h"
#include "platform/NativeFile.h"
#include "remote/CirrupaSession.h"
#include "remote/ObjectStorePut.h"
#include "remote/Url.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace tarnix::remote {

namespace {

// The name is percent-encoded but rest is appended as given, so callers encode any value they put
// in it, such as the upload id.
std::string actionPath(const std::string& name, const std::string& rest)
{
    return "/MultipartAction/?filename=" + percentEncode(name) + "&job=" + rest;
}

// Reads [offset, offset + length) of the file at path; false with a message
// when the file cannot be opened or is shorter now.
bool readPart(const std::string& path, int64_t offset, std::vector<char>& buffer)
{
    // Each call opens its own handle, so parts read on different pool workers do not share one.
    platform::NativeFile file = platform::openFile(path, false, platform::OpenRule::ExistingOnly);
    if (!file.valid()) {
        logFault("Upload: %s cannot be opened any more.\n", path.c_str());
        return false;
    }
    const bool read = platform::readAt(file, static_cast<uint64_t>(offset), buffer.data(), buffer.size());
    platform::closeFile(file);
    if (!read) logFault("Upload: %s cannot be read at offset %lld.\n", path.c_str(), static_cast<long long>(offset));
    return read;
}

// Counts the part jobs of one round: each job holds a ticket, and the
// ticket is given back when the job is destroyed, whether it ran or the
// pool dropped it.
struct Round {
    std::mutex mutex;
    std::condition_variable finished;
    int outstanding = 0;

    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [this] { return outstanding == 0; });
    }
};

struct Ticket {
    // Counted at construction, before the job is submitted, so wait cannot see zero while jobs of
    // the round are still queued.
    explicit Ticket(std::shared_ptr<Round> r) : round(std::move(r))
    {
        std::lock_guard<std::mutex> lock(round->mutex);
        ++round->outstanding;
    }
    ~Ticket()
    {
        std::lock_guard<std::mutex> lock(round->mutex);
        if (--round->outstanding == 0) round->finished.notify_all();
    }
    std::shared_ptr<Round> round;
};

} // namespace

CirrupaUpload& CirrupaUpload::instance()
{
    static CirrupaUpload* upload = new CirrupaUpload;  // its thread may outlive static destruction
    return *upload;
}

bool CirrupaUpload::running() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

float CirrupaUpload::progress() const
{
    const int64_t done = done_.load();
    const int64_t total = total_.load();
    // With total 0 (before any upload, or after a failed start) the ratio is 0 rather than a
    // division by zero.
    const float ratio = total > 0 ? static_cast<float>(static_cast<double>(done) / static_cast<double>(total)) : 0.0f;
    logLine("%lld %lld %g\n", static_cast<long long>(done), static_cast<long long>(total), ratio);
    return ratio;
}

int CirrupaUpload::start(const std::string& utf8Path)
{
    platform::NativeFile file = platform::openFile(utf8Path, false, platform::OpenRule::ExistingOnly);
    if (!file.valid()) {
        logFault("Upload not started: %s cannot be opened.\n", utf8Path.c_str());
        return 0;
    }
    const uint64_t size = platform::fileSize(file);
    platform::closeFile(file);
    // UINT64_MAX is taken as an unreadable size; sizes beyond INT64_MAX would not fit the signed
    // offsets the parts use.
    if (size == UINT64_MAX || size > static_cast<uint64_t>(INT64_MAX)) {
        logFault("Upload not started: the size of %s cannot be read.\n", utf8Path.c_str());
        return 0;
    }
    if (!CirrupaSession::instance().loggedIn()) {
        logFault("Upload not started: not logged in to the cloud service.\n");
        return 0;
    }
    // Keeps the last component after either separator: "a/b\c.qrn" becomes "c.qrn".
    const size_t slash = utf8Path.find_last_of("\\/");
    const std::string name = slash == std::string::npos ? utf8Path : utf8Path.substr(slash + 1);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_) {
            logFault("Upload not started: another upload is running.\n");
            return 0;
        }
        // Set under the same lock as the check, so two concurrent starts cannot both run; state
        // left by an earlier upload is cleared here.
        running_ = true;
        aborted_ = false;
        abortSent_ = false;
        name_.clear();
        uploadId_.clear();
        done_ = 0;
        // A placeholder total, so progress reads 0/100 = 0 until the upload thread sets the real
        // size.
        total_ = 100;
    }
    try {
        std::thread(&CirrupaUpload::run, this, utf8Path, name, static_cast<int64_t>(size)).detach();
    } catch (const std::exception& e) {
        logFault("Upload not started: %s\n", e.what());
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        // total_ 0 makes progress read 0 again, since no thread will set it.
        total_ = 0;
        changed_.notify_all();
        return 0;
    }
    logLine("Upload Started\n");
    return 1;
}

void CirrupaUpload::run(std::string path, std::string name, int64_t size)
{
    try {
        // size / kMiB rounds down: 5,242,880 bytes gives 5 and goes multipart, while 5,242,879
        // gives 4 and goes in one PUT.
        if (size / kMiB >= 5)
            doUpload(path, name, size);
        else
            doSmallUpload(path, name, size);
    } catch (const std::exception& e) {
        logFault("Upload of %s failed: %s\n", name.c_str(), e.what());
    }
    // Cleared after every outcome, an exception included, and notified so that abortAndWait wakes.
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    changed_.notify_all();
}

void CirrupaUpload::logAccountFigures(int64_t size)
{
    CirrupaSession& session = CirrupaSession::instance();
    int64_t limit = 0, used = 0;
    // A throw from the first read leaves both figures at 0; the figures are only logged and the
    // upload goes on.
    try {
        limit = session.accountMember("storage_limit");
        used = session.accountMember("storage_used");
    } catch (const std::exception& e) {
        logFault("Upload: the account data cannot be read (%s).\n", e.what());
    }
    logLine("Storage Limit: %lld\n", static_cast<long long>(limit));
    logLine("Storage Used: %lld\n", static_cast<long long>(used));
    logLine("Upload Size: %lld\n", static_cast<long long>(size));
}

bool CirrupaUpload::pauseBeforeRetry(int& delayMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return aborted_.load(); });
    // The delay doubles for each round that got nothing up, capped at 2 s: 50, 100, 200, 400, 800,
    // 1600, 2000, 2000 ms.
    delayMs = std::min(delayMs * 2, 2000);
    return !aborted_.load();
}

bool CirrupaUpload::doUpload(const std::string& path, const std::string& name, int64_t size)
{
    CirrupaSession& session = CirrupaSession::instance();
    logAccountFigures(size);
    total_ = size;
    // The service is told the size in whole MiB, rounded down; an empty answer ends the upload
    // with progress at 1.
    const std::string id =
        session.apiCall(actionPath(name, "init&fileSize=" + std::to_string(size / kMiB)), true, 3);
    if (id.empty()) {
        logLine("DENIED\n");
        done_ = size;
        return false;
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        name_ = name;
        uploadId_ = id;
        // An abort that came while the init request ran had no id to send.
        if (aborted_ && !abortSent_) {
            abortSent_ = true;
            lock.unlock();
            sendAbort(name, id);
        }
    }
    // Rounds up: 12 MiB gives (12 + 5 - 1) / 5 = 3 parts of 5, 5 and 2 MiB.
    const int64_t parts = (size + kPartSize - 1) / kPartSize;
    {
        std::lock_guard<std::mutex> lock(partsMutex_);
        pending_.clear();
        for (int64_t i = 0; i < parts; ++i) pending_.push_back(i);
    }
    partsUp_ = 0;
    ThreadPool& pool = engine().writablePool;
    int delayMs = 50;
    while (!aborted_ && partsUp_ < parts) {
        if (pool.stopped()) {
            logFault("Upload of %s stopped: the engine's workers have ended.\n", name.c_str());
            break;
        }
        logLine("Outer Loop\n");
        const int64_t before = partsUp_;
        size_t queued;
        {
            std::lock_guard<std::mutex> lock(partsMutex_);
            queued = pending_.size();
        }
        auto round = std::make_shared<Round>();
        // The count is read once, so a job may find the queue empty, or may take an index given
        // back by an earlier job of this round.
        for (size_t j = 0; j < queued; ++j) {
            logLine("Inner Loop (Part: %llu)\n", static_cast<unsigned long long>(j));
            auto ticket = std::make_shared<Ticket>(round);
            // The ticket lives in the lambda and is released when the job is destroyed; passing
            // this as the owner lets abort discard jobs still queued.
            pool.submit([this, ticket, path, name, size] { partJob(path, name, size); }, 0, this);
        }
        round->wait();
        // Only a round that got no part up pauses, and an abort during the pause ends the loop;
        // any progress resets the delay to 50 ms.
        if (partsUp_ == before && !pauseBeforeRetry(delayMs)) break;
        if (partsUp_ != before) delayMs = 50;
    }
    const bool complete = !aborted_ && partsUp_ == parts;
    // Set whatever the outcome, so progress reads 1 once the parts phase ends.
    done_ = size;
    if (!complete) {
        if (!aborted_) logFault("Upload of %s did not complete.\n", name.c_str());
        return false;
    }
    int status = -1;
    // status stays -1 unless the session sets it, and only 0 (an answer of 200 with a JSON object)
    // counts as confirmed.
    session.apiCall(actionPath(name, "complete&uploadID=" + percentEncode(id)), true, 3, {}, {}, &status);
    if (status != 0) {
        logFault("Upload of %s: the service did not confirm the completion.\n", name.c_str());
        return false;
    }
    session.refreshListing();
    return true;
}

void CirrupaUpload::partJob(const std::string& path, const std::string& name, int64_t size)
{
    int64_t g;
    {
        std::lock_guard<std::mutex> lock(partsMutex_);
        // A job that finds nothing to take, or finds the upload aborted, returns; its ticket still
        // counts down.
        if (pending_.empty() || aborted_) return;
        g = pending_.front();
        pending_.pop_front();
    }
    // Returns the index to the tail of the queue for a later job; the logged part number is
    // 1-based, as sent to the service.
    auto giveBack = [&](const char* why) {
        logFault("ERROR : Upload Failing (part %lld: %s)\n", static_cast<long long>(g + 1), why);
        std::lock_guard<std::mutex> lock(partsMutex_);
        pending_.push_back(g);
    };
    const int64_t offset = g * kPartSize;
    // Only the last part is shorter: in a 12 MiB file, part index 2 starts at 10 MiB and is 2 MiB
    // long.
    const int64_t length = std::min(kPartSize, size - offset);
    logLine("%lld %lld %lld\n", static_cast<long long>(g), static_cast<long long>(offset),
            static_cast<long long>(length));
    std::vector<char> buffer(static_cast<size_t>(length));
    if (!readPart(path, offset, buffer)) return giveBack("the file cannot be read");
    std::string id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        id = uploadId_;
    }
    // Each part asks for its own presigned URL.
    const std::string url = CirrupaSession::instance().apiCall(
        actionPath(name, "upload&uploadID=" + percentEncode(id) + "&partNumber=" + std::to_string(g + 1)), true, 3);
    if (url.empty()) return giveBack("no part URL");
    std::string fault;
    const int status = putObject(url, buffer.data(), buffer.size(), fault);
    // Only 200 and 206 count; for any other status, or for 0 with the fault text that putObject
    // filled in, the part goes back to the queue.
    if (status == 200 || status == 206) {
        done_ += length;
        ++partsUp_;
        logLine("Part Uploaded %d\n", status);
        return;
    }
    if (status != 0) fault = "the object store answered " + std::to_string(status);
    giveBack(fault.c_str());
}

bool CirrupaUpload::doSmallUpload(const std::string& path, const std::string& name, int64_t size)
{
    CirrupaSession& session = CirrupaSession::instance();
    logAccountFigures(size);
    total_ = size;
    // The whole file is read once and resent unchanged on each retry, with a fresh URL asked for
    // on every attempt.
    std::vector<char> buffer(static_cast<size_t>(size));
    if (!readPart(path, 0, buffer)) {
        done_ = size;
        return false;
    }
    int delayMs = 50;
    while (!aborted_) {
        const std::string url =
            session.apiCall(actionPath(name, "smallupload&fileSize=" + std::to_string(size / kMiB)), true, 3);
        if (url.empty()) {
            logLine("Upload of %s refused by the service.\n", name.c_str());
            // Progress reads 1/1, so the host sees the upload as ended.
            total_ = 1;
            done_ = 1;
            return false;
        }
        std::string fault;
        const int status = putObject(url, buffer.data(), buffer.size(), fault);
        if (status == 200 || status == 206) {
            done_ = size;
            logLine("%d\n", status);
            session.refreshListing();
            return true;
        }
        if (status != 0) fault = "the object store answered " + std::to_string(status);
        logFault("ERROR : Upload Failing (%s)\n", fault.c_str());
        if (!pauseBeforeRetry(delayMs)) break;
    }
    // Reached only after an abort.
    done_ = size;
    return false;
}

void CirrupaUpload::sendAbort(const std::string& name, const std::string& id)
{
    CirrupaSession::instance().apiCall(actionPath(name, "abort&uploadID=" + percentEncode(id)), true, 3);
}

void CirrupaUpload::abort()
{
    std::string name, id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set first, so partJob and the rounds stop taking parts; the notify wakes
        // pauseBeforeRetry.
        aborted_ = true;
        changed_.notify_all();
        // The abort request is sent at most once; if no id is known yet, doUpload sends it when
        // init returns.
        if (running_ && !uploadId_.empty() && !abortSent_) {
            abortSent_ = true;
            name = name_;
            id = uploadId_;
        }
    }
    // The tickets of discarded jobs are destroyed, so the waiting round still ends.
    engine().writablePool.discardOwned(this);  // parts still queued are not sent
    if (!id.empty()) sendAbort(name, id);
}

void CirrupaUpload::abortAndWait()
{
    if (!running()) return;
    abort();
    std::unique_lock<std::mutex> lock(mutex_);
    // run clears running_ only after doUpload or doSmallUpload has returned.
    changed_.wait(lock, [this] { return !running_; });
}

} // namespace tarnix::remote
