#pragma once
// A stand-in of the cloud service on the loopback interface, speaking its
// requests and answers: login with bearer-encoded credentials, account data,
// listing, signed URLs to a storage stand-in that serves ranges, share and
// delete, and uploads (multipart and small) whose presigned URLs point at
// the storage stand-in, which takes part PUTs. Every request is counted per path and the last one of each path
// is kept for the tests to inspect. `mode` makes every API answer hostile.
#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace remotetest {

class CirrupaStandIn {
public:
    // Serves `storageRoot` files as objects under /bucket/<key>.
    explicit CirrupaStandIn(std::string storageRoot);
    ~CirrupaStandIn();

    std::string apiBase() const { return "http://127.0.0.1:" + std::to_string(apiPort_); }
    std::string storageBase() const { return "http://127.0.0.1:" + std::to_string(storagePort_); }

    // Points the engine's configuration at the stand-in.
    void configureEngine() const;

    int count(const std::string& path) const;
    httplib::Request last(const std::string& path) const;
    std::string lastStorageOrigin() const;
    int storageRequests() const;

    // What the service knows and answers; change before the calls.
    std::string user = "ann@example.com";
    std::string password = "p&ss w0rd\"x";
    std::string clientId = "QRNVIEWER";
    std::string loginValue = "tok123,u42";
    std::string location = "eu-west";
    std::string accountData = R"({"storage_used":2048,"storage_limit":1000000,"credits":17,"tier":3})";
    std::string listing;   // the "value" of /ListFiles/; built from `files` when empty
    std::string signedSuffix = "?X-Sig=a%22b&exp=1";
    int deleteStatus = 200;

    // Uploads. The requests of "/MultipartAction/" in order, as "job" then
    // the other parameters ("init 12", "upload 3", "complete", "abort",
    // "smallupload 4"); the bytes each part number received; the body of
    // the small upload.
    std::vector<std::string> uploadActions() const;
    std::map<int, std::string> uploadedParts() const;
    std::string smallObject() const;
    std::string uploadId = "up-7&x";   // the init answer; empty: refused
    bool refuseSmall = false;
    std::set<int> failPutOnce;         // part numbers whose first PUT answers 500
    std::set<int> foreignUrlOnce;      // part numbers first given a URL off the object store
    std::atomic<int> putDelayMs{0};    // each part PUT waits this long before answering
    int loginServerError = 0;  // answer /Login/ with this status when not 0
    // "": honest. "not-object", "value-null", "huge", "garbage", "deep",
    // "value-object", "wrong-status": every API answer made that way.
    std::string mode;

private:
    void record(const httplib::Request& request);
    bool authorised(const httplib::Request& request) const;
    void answer(httplib::Response& response, const std::string& valueJson) const;

    std::string storageRoot_;
    httplib::Server api_;
    httplib::Server storage_;
    int apiPort_ = 0;
    int storagePort_ = 0;
    std::thread apiThread_;
    std::thread storageThread_;
    mutable std::mutex mutex_;
    std::map<std::string, int> counts_;
    std::map<std::string, httplib::Request> last_;
    std::string storageOrigin_;
    std::vector<std::string> actions_;
    std::map<int, std::string> parts_;
    std::string small_;
    int storageRequests_ = 0;
};

} // namespace remotetest
