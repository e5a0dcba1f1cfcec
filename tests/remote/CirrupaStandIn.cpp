/*
 * Runs two local HTTP servers on ports chosen at bind time, one for API routes and one for
 * storage, each listening on its own thread. Tests set fields such as mode, credentials, statuses
 * and one-shot failure sets to shape the answers, then read recorded requests, upload actions,
 * parts and storage hits through getters that take the shared mutex. configureEngine points the
 * client's environment at both servers; the destructor stops both and joins their threads.
 */
#include "CirrupaStandIn.h"

#include "remote/Json.h"
#include "remote/Url.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace remotetest {

namespace {

// Serialises text as a JSON string literal with its quotes and escapes, so it can be spliced into
// a JSON body.
std::string jsonString(const std::string& text)
{
    return picojson::value(text).serialize();
}

} // namespace

CirrupaStandIn::CirrupaStandIn(std::string storageRoot) : storageRoot_(std::move(storageRoot))
{
    // Registers a GET handler behind recording and the wrong-status check; SendEmail and
    // DeleteFiles are added directly, so they are recorded but skip that check.
    auto route = [this](const std::string& path, auto handler) {
        api_.Get(path, [this, handler](const httplib::Request& req, httplib::Response& res) {
            record(req);
            if (mode == "wrong-status") {
                res.status = 503;
                return;
            }
            handler(req, res);
        });
    };
    route("/Login/", [this](const httplib::Request& req, httplib::Response& res) {
        // A nonzero loginServerError is sent as the status before any credentials are checked.
        if (loginServerError) {
            res.status = loginServerError;
            return;
        }
        // The credentials travel form-encoded; the server library hands the
        // header over decoded.
        const std::string expected = "Bearer username=" + user + "&password=" + password;
        // The client identifier is the whole query.
        const bool knownClient = req.target == "/Login/?" + clientId;
        // A wrong Authorization header, or a target that is anything other than the client id as
        // the whole query, gets 400 with an error body.
        if (req.get_header_value("Authorization") != expected || !knownClient) {
            res.status = 400;
            res.set_content(R"({"error":"bad credentials"})", "application/json");
            return;
        }
        // authorised() later takes this login value, up to its first comma, as the bearer token.
        answer(res, jsonString(loginValue));
    });
    route("/GetCirrupaData/", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req)) return void(res.status = 401);
        // The storage parameter selects between the location and the account data.
        if (req.get_param_value("storage") == "storage_location")
            answer(res, jsonString(location));
        else
            answer(res, jsonString(accountData));
    });
    route("/ListFiles/", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req)) return void(res.status = 401);
        answer(res, jsonString(listing));
    });
    route("/GetSignedURL/", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req)) return void(res.status = 401);
        const std::string key = req.get_param_value("file");
        // A key with no file under the storage root answers a null value, not an error status.
        if (!std::filesystem::exists(std::filesystem::path(storageRoot_) / key)) {
            answer(res, "null");
            return;
        }
        // The signed URL points at the bucket route of the storage server, with the key
        // percent-encoded and signedSuffix appended.
        answer(res, jsonString(storageBase() + "/bucket/" + tarnix::remote::percentEncode(key) + signedSuffix));
    });
    api_.Post("/SendEmail/", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        res.status = authorised(req) ? 200 : 401;
    });
    api_.Post("/DeleteFiles/", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        res.status = authorised(req) ? deleteStatus : 401;
    });
    route("/MultipartAction/", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req)) return void(res.status = 401);
        const std::string job = req.get_param_value("job");
        const std::string name = req.get_param_value("filename");
        // Each call appends one action line: the job, then fileSize for init and smallupload or
        // partNumber for upload, plus wrong-id or no-name flags; an upload of part 3 with a stale
        // id logs "upload 3 wrong-id".
        std::string action = job;
        std::string value = "null";
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (job == "init" || job == "smallupload") action += " " + req.get_param_value("fileSize");
            if (job == "upload") action += " " + req.get_param_value("partNumber");
            if (job != "init" && job != "smallupload" && req.get_param_value("uploadID") != uploadId)
                action += " wrong-id";
            if (name.empty()) action += " no-name";
            actions_.push_back(action);
            // init returns uploadId only when one is set; otherwise the value stays null.
            if (job == "init" && !uploadId.empty()) {
                value = jsonString(uploadId);
            } else if (job == "upload") {
                const int part = std::atoi(req.get_param_value("partNumber").c_str());
                // A part listed in foreignUrlOnce gets one URL built from localhost and the
                // storage port instead of storageBase(); erasing the entry gives later requests
                // for that part the normal base.
                const bool foreign = foreignUrlOnce.erase(part) > 0;
                const std::string base = foreign ? "http://localhost:" + std::to_string(storagePort_) : storageBase();
                value = jsonString(base + "/part/" + std::to_string(part) + signedSuffix);
            } else if (job == "smallupload" && !refuseSmall) {
                value = jsonString(storageBase() + "/small/" + tarnix::remote::percentEncode(name) + signedSuffix);
            } else if (job == "complete" || job == "abort") {
                value = jsonString("ok");
            }
        }
        answer(res, value);
    });
    storage_.Put("/part/([0-9]+)", [this](const httplib::Request& req, httplib::Response& res) {
        // putDelayMs is applied before the lock is taken, so concurrent part uploads can overlap
        // in time.
        if (const int delay = putDelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        const int part = std::atoi(req.matches[1].str().c_str());
        std::lock_guard<std::mutex> lock(mutex_);
        if (req.get_param_value("X-Sig") != "a\"b") return void(res.status = 403);
        // A part in failPutOnce fails with 500 once and is erased, so a retry succeeds; a repeated
        // part number replaces the earlier body.
        if (failPutOnce.erase(part) > 0) return void(res.status = 500);
        parts_[part] = req.body;
        res.status = 200;
    });
    storage_.Put("/small/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (req.get_param_value("X-Sig") != "a\"b") return void(res.status = 403);
        small_ = req.body;
        res.status = 200;
    });
    storage_.Get("/bucket/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Origin and the hit count are recorded before the file or signature is checked, so
            // refused reads count too.
            storageOrigin_ = req.get_header_value("Origin");
            ++storageRequests_;
        }
        const std::string key = req.matches[1];
        std::ifstream file(std::filesystem::path(storageRoot_) / key, std::ios::binary);
        if (!file || req.get_param_value("X-Sig") != "a\"b") {
            res.status = 403;
            return;
        }
        std::stringstream bytes;
        bytes << file.rdbuf();
        res.set_content(bytes.str(), "application/octet-stream");  // the server answers ranges itself
    });
    // As production servers do: an answer's body is not held back behind
    // the acknowledgement of its headers.
    api_.set_tcp_nodelay(true);
    storage_.set_tcp_nodelay(true);
    // Binding before listening makes both ports known before either thread starts.
    apiPort_ = api_.bind_to_any_port("127.0.0.1");
    storagePort_ = storage_.bind_to_any_port("127.0.0.1");
    apiThread_ = std::thread([this] { api_.listen_after_bind(); });
    storageThread_ = std::thread([this] { storage_.listen_after_bind(); });
    // A stop() that comes before the accept loop has started is lost and
    // the join in the destructor would wait forever: start serving first.
    while (!api_.is_running() || !storage_.is_running()) std::this_thread::yield();
}

CirrupaStandIn::~CirrupaStandIn()
{
    // Both servers are stopped before either thread is joined.
    api_.stop();
    storage_.stop();
    apiThread_.join();
    storageThread_.join();
}

void CirrupaStandIn::configureEngine() const
{
    setenv("TARNIX_API_URL", apiBase().c_str(), 1);
    setenv("TARNIX_STORAGE_URL", storageBase().c_str(), 1);
    setenv("TARNIX_WEB_ORIGIN", "https://web.example.test", 1);
    setenv("TARNIX_HTTP_TIMEOUT_MS", "2000", 1);
    setenv("TARNIX_OBJECT_STORE_DOMAIN", "127.0.0.1", 1);
}

void CirrupaStandIn::record(const httplib::Request& request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[request.path];
    // Only the latest request per path is kept, alongside a running count.
    last_[request.path] = request;
}

int CirrupaStandIn::count(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = counts_.find(path);
    return found == counts_.end() ? 0 : found->second;
}

httplib::Request CirrupaStandIn::last(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = last_.find(path);
    return found == last_.end() ? httplib::Request{} : found->second;
}

std::string CirrupaStandIn::lastStorageOrigin() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return storageOrigin_;
}

std::vector<std::string> CirrupaStandIn::uploadActions() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return actions_;
}

std::map<int, std::string> CirrupaStandIn::uploadedParts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return parts_;
}

std::string CirrupaStandIn::smallObject() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return small_;
}

int CirrupaStandIn::storageRequests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return storageRequests_;
}

bool CirrupaStandIn::authorised(const httplib::Request& request) const
{
    if (!mode.empty()) return true;  // hostile answers whatever the session
    const size_t comma = loginValue.find(',');
    // The token is the login value up to its first comma, or all of it without one; "abc,xyz"
    // needs the header "Bearer abc".
    const std::string token = comma == std::string::npos ? loginValue : loginValue.substr(0, comma);
    return request.get_header_value("Authorization") == "Bearer " + token;
}

void CirrupaStandIn::answer(httplib::Response& response, const std::string& valueJson) const
{
    std::string body;
    // An empty mode wraps the value as a value field; each named mode below swaps in a malformed
    // or awkward body, and a mode with no branch sends an empty body.
    if (mode.empty()) body = "{\"value\":" + valueJson + "}";
    else if (mode == "not-object") body = "[{\"value\":" + valueJson + "}]";
    else if (mode == "value-null") body = R"({"value":null})";
    else if (mode == "value-object") body = R"({"value":{"storage_used":"5","Contents":7}})";
    else if (mode == "garbage") body = "{\"value\":\"unterminated";
    else if (mode == "deep") body = std::string(200000, '[') + std::string(200000, ']');
    else if (mode == "huge") body = "{\"value\":\"" + std::string(12u << 20, 'x') + "\"}";
    response.set_content(body, "application/json");
}

} // namespace remotetest
