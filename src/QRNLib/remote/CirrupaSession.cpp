/*
 * Keeps one process-wide session with a remote account and storage service. login stores the
 * session token and the user folder. Later calls add the token to their requests through an
 * authenticated client that is built on first use, while a second client without the token serves
 * unauthenticated calls. apiCall performs every GET, retrying up to a given count, and returns the
 * JSON member "value" as text. Most members take one recursive mutex, so they can call each other
 * while holding it, and account data is cached for a second.
 */
#include "remote/CirrupaSession.h"

#include "platform/Log.h"
#include "platform/NativeFile.h"
#include "remote/HttpClient.h"
#include "remote/Json.h"
#include "remote/RemoteConfig.h"
#include "remote/Url.h"

#include <httplib.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace tarnix::remote {

namespace {

const char* kFormType = "application/x-www-form-urlencoded; charset=UTF-8";

// A member of an account-data object as a 64-bit integer; 0 when absent or
// not a number.
int64_t toInteger(const picojson::value& value)
{
    // Integers pass through unchanged. Doubles are clamped near the int64 limits, so 1e19 gives
    // INT64_MAX. Numeric strings are read by strtoll, so "42abc" gives 42 and "abc" gives 0.
    if (value.is<int64_t>()) return value.get<int64_t>();
    if (value.is<double>()) {
        const double d = value.get<double>();
        if (!std::isfinite(d)) return 0;
        if (d >= 9.2e18) return INT64_MAX;
        if (d <= -9.2e18) return INT64_MIN;
        return static_cast<int64_t>(d);
    }
    if (value.is<std::string>()) {
        const std::string& text = value.get<std::string>();
        char* end = nullptr;
        const long long v = std::strtoll(text.c_str(), &end, 10);
        return end != text.c_str() ? static_cast<int64_t>(v) : 0;
    }
    return 0;
}

// GET with the body bounded: false with `fault` set when no usable answer.
bool boundedGet(httplib::Client& client, const std::string& path, int& status, std::string& body, std::string& fault)
{
    status = 0;
    body.clear();
    bool tooLarge = false;
    const httplib::Result result = client.Get(
        path, httplib::Headers{},
        [&](const httplib::Response& response) {
            status = response.status;
            return true;
        },
        [&](const char* data, size_t size) {
            // The check is written as a subtraction so it cannot overflow while body stays within
            // kMaxAnswer; returning false stops the download.
            if (size > CirrupaSession::kMaxAnswer - body.size()) {
                tooLarge = true;
                return false;
            }
            body.append(data, size);
            return true;
        });
    // The size fault is checked before the result, because a stopped download also leaves the
    // result without an answer.
    if (tooLarge) {
        fault = "the answer is larger than " + std::to_string(CirrupaSession::kMaxAnswer) + " bytes";
        return false;
    }
    if (!result) {
        fault = "no answer: " + httplib::to_string(result.error());
        // The header callback may have set status before the connection failed, so status is
        // cleared again.
        status = 0;
        return false;
    }
    return true;
}

} // namespace

CirrupaSession& CirrupaSession::instance()
{
    static CirrupaSession* session = new CirrupaSession;  // lives until the process ends
    return *session;
}

CirrupaSession::~CirrupaSession() = default;

std::string CirrupaSession::userFolder() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return userFolder_;
}

httplib::Client& CirrupaSession::client(bool authenticated)
{
    // The authenticated client is built on first use and given the current token, if there is one;
    // login updates the token on a client that already exists.
    if (authenticated) {
        if (!authenticated_) {
            authenticated_ = makeClient(apiBaseUrl());
            if (!token_.empty()) authenticated_->set_bearer_token_auth(token_);
        }
        return *authenticated_;
    }
    if (!plain_) {
        plain_ = makeClient(apiBaseUrl());
        const std::string host = platform::hostName();
        // The unauthenticated client sends this machine's host name with every request.
        plain_->set_default_headers({{"x-forwarded-for", host}});
        logLine("x-forwarded-for: %s\n", host.c_str());
    }
    return *plain_;
}

std::string CirrupaSession::apiCall(const std::string& path, bool authenticated, int attempts,
                                    const std::string& bearer, const std::string& query, int* status)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Calls that need the token fail at once, without making a request, until a login succeeds.
    if (authenticated && !loggedIn_) return {};
    std::string result;
    httplib::Client* chosen;
    try {
        chosen = &client(authenticated);
    } catch (const std::exception& e) {
        logFailure("Request failed, error: %s\n", e.what());
        return {};
    }
    // The bearer given for one call stays set on the chosen client for later calls as well.
    if (!bearer.empty()) chosen->set_bearer_token_auth(bearer);
    const std::string target = query.empty() ? path : path + "?" + query;
    const bool login = path.find("/Login/") != std::string::npos;
    // Failed transports and answers that are not JSON go on to the next attempt, and so does any
    // status other than 200; a 200 ends the loop. With 3 attempts, a service that answers 500 each
    // time is asked three times.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        try {
            int code;
            std::string body, fault;
            if (!boundedGet(*chosen, target, code, body, fault)) {
                if (code == 0) logLine("Unable to call Cirrupa API...\n");
                logFault("%s: %s\n", path.c_str(), fault.c_str());
                continue;
            }
            if (code == 200) {
                picojson::value document;
                std::string error;
                if (!parseJson(body, document, error)) {
                    logFault("%s: the answer is not JSON (%s)\n", path.c_str(), error.c_str());
                    continue;
                }
                // This exception is caught below and logged, and the loop goes on to the next
                // attempt.
                if (!document.is<picojson::object>()) throw std::runtime_error("is<object>()");
                const auto& object = document.get<picojson::object>();
                const auto value = object.find("value");
                // The result is the "value" member as text; it is empty when the member is absent
                // or holds JSON null.
                result = value == object.end() ? std::string() : jsonText(value->second);
                if (result == "null") result.clear();
                if (status) *status = 0;
                break;
            }
            // A refused login returns "LoginFail" and reports 1 for status 400 and 2 for status
            // 500, leaving any other status as the caller set it.
            if (login) {
                result = "LoginFail";
                logLine("LOGIN FAIL %d\n", code);
                if (status && code == 400) *status = 1;
                if (status && code == 500) *status = 2;
            } else {
                logFault("%s: the service answered %d\n", path.c_str(), code);
            }
        } catch (const std::exception& e) {
            logFailure("Request failed, error: %s\n", e.what());
        }
    }
    return result;
}

int CirrupaSession::login(const std::string& user, const std::string& password, int clientIndex)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // All session state is dropped first, so a failed login leaves the session logged out; setting
    // tier_ to 1 marks the tier as not yet read.
    loggedIn_ = false;
    token_.clear();
    userFolder_.clear();
    accountData_.clear();
    tier_ = 1;
    const std::string identifier = clientIdentifier(clientIndex);
    if (identifier.empty()) {
        logFault("Login: no client identifier for index %d.\n", clientIndex);
        return -1;
    }
    // Credentials travel form-encoded so that no character of theirs can
    // end the header or split the form.
    int status = -1;
    const std::string answer = apiCall("/Login/", false, 1,
                                       "username=" + percentEncode(user) + "&password=" + percentEncode(password),
                                       identifier, &status);
    logLine("Login Result: %d\n", status);
    // The answer has the form token,user id: "abc,42" gives the token abc and the user 42, and
    // without a comma both take the whole answer.
    const size_t comma = answer.find(',');
    const std::string token = comma == std::string::npos ? answer : answer.substr(0, comma);
    const std::string userId = comma == std::string::npos ? answer : answer.substr(comma + 1);
    // status is 0 only after a 200 answer; otherwise it holds the -1 set above, or the 1 or 2 that
    // apiCall stored.
    if (status != 0) return status;
    if (token.empty()) {
        logFault("Login: the service's answer holds no session.\n");
        return -1;
    }
    // The token goes into a header line: control characters would end it.
    for (const char c : token) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            logFault("Login: the service's session token holds control characters.\n");
            return -1;
        }
    }
    logLine("Login Info: %s\n", userId.c_str());
    token_ = token;
    loggedIn_ = true;
    // An authenticated client built before this login gets the new token too.
    if (authenticated_) authenticated_->set_bearer_token_auth(token_);
    std::string location = apiCall("/GetCirrupaData/?storage=storage_location", true, 3);
    if (location.empty()) location = "eu";
    // For the location "eu" and the user 42, the folder is "eu/42"; signedUrl and deleteFile build
    // file keys under it.
    userFolder_ = location + "/" + userId;
    return 0;
}

int64_t CirrupaSession::accountMember(const char* name)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // Account data is fetched again when it is missing or older than one second, so a burst of
    // member reads makes a single request.
    if (accountData_.empty() || now - accountFetched_ > std::chrono::seconds(1)) {
        accountData_ = apiCall("/GetCirrupaData/", true, 3);
        accountFetched_ = now;
    }
    if (accountData_.empty()) return 0;
    picojson::value document;
    std::string error;
    // Malformed account data throws to the caller rather than reading as 0.
    if (!parseJson(accountData_, document, error)) throw std::runtime_error("account data: " + error);
    if (!document.is<picojson::object>()) throw std::runtime_error("is<object>()");
    const auto& object = document.get<picojson::object>();
    const auto member = object.find(name);
    return member == object.end() ? 0 : toInteger(member->second);
}

int64_t CirrupaSession::tier()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The tier is read from the account data while tier_ holds 1, the value login sets.
    if (tier_ == 1) tier_ = accountMember("tier");
    return tier_;
}

std::string CirrupaSession::fetchListing()
{
    // This member takes no lock of its own: its callers in this file hold mutex_, and apiCall
    // takes it again.
    if (!loggedIn_) return {};
    const std::string text = apiCall("/ListFiles/", true, 3);
    if (text.empty()) return {};
    picojson::value document;
    std::string error;
    if (!parseJson(text, document, error)) throw std::runtime_error("listing: " + error);
    if (!document.is<picojson::object>()) throw std::runtime_error("is<object>()");
    const auto& object = document.get<picojson::object>();
    const auto contents = object.find("Contents");
    if (contents == object.end() || !contents->second.is<picojson::array>())
        throw std::runtime_error("listing: \"Contents\" is not an array");
    std::string listing;
    for (const picojson::value& element : contents->second.get<picojson::array>()) {
        if (!element.is<picojson::object>()) continue;
        const auto& entry = element.get<picojson::object>();
        auto member = [&](const char* name) {
            const auto found = entry.find(name);
            return found == entry.end() ? std::string() : jsonText(found->second);
        };
        // The key is location/user id/name...: the first two pieces go.
        const std::string key = member("Key");
        std::string name;
        size_t start = 0;
        // Keeps the pieces after the second slash: "eu/42/docs/a.txt" gives "docs/a.txt", and a
        // key with at most two pieces gives an empty name.
        for (int piece = 0; start != std::string::npos; ++piece) {
            const size_t slash = key.find('/', start);
            if (piece >= 2) {
                if (piece > 2) name += "/";
                name += key.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            }
            start = slash == std::string::npos ? slash : slash + 1;
        }
        // Each file adds name, modified and size, each followed by a comma, so two files give six
        // comma-ended fields.
        listing += name + "," + member("LastModified") + "," + member("Size") + ",";
    }
    return listing;
}

std::string CirrupaSession::listFiles()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::string listing;
    // Makes up to ten reads until the listing is non-empty; an account with no storage used ends
    // the rounds at once with an empty listing.
    for (int round = 0; round < 10 && listing.empty(); ++round) {
        if (accountMember("storage_used") == 0) break;
        listing = fetchListing();
    }
    return listing;
}

std::string CirrupaSession::signedUrl(const std::string& fileName, int duration)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!loggedIn_) return {};
    const std::string key = percentEncode(userFolder_ + "/" + fileName);
    // A duration of zero or less leaves the parameter out.
    const std::string path = duration > 0
                                 ? "/GetSignedURL/?duration=" + std::to_string(duration) + "&file=" + key
                                 : "/GetSignedURL/?file=" + key;
    return apiCall(path, true, 3);
}

void CirrupaSession::emailLink(const std::string& file, const std::string& email, int duration)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!loggedIn_) return;
    // The recursive mutex lets signedUrl take the lock that this call already holds.
    const std::string url = signedUrl(file, duration);
    picojson::array body{picojson::value(url)};
    try {
        // The answer is not examined; only exceptions are logged.
        client(true).Post("/SendEmail/?email=" + percentEncode(email) + "&time=" + std::to_string(duration),
                          picojson::value(body).serialize(), kFormType);
    } catch (const std::exception& e) {
        logFailure("Request failed, error: %s\n", e.what());
    }
}

int CirrupaSession::deleteFile(const std::string& file)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    int result = 0;
    if (loggedIn_) {
        picojson::object entry;
        entry["Key"] = picojson::value(userFolder_ + "/" + file);
        const picojson::array body{picojson::value(entry)};
        try {
            const httplib::Result answer =
                client(true).Post("/DeleteFiles/", picojson::value(body).serialize(), kFormType);
            // Both 200 and 206 count as deleted. Clearing accountData_ makes the next
            // accountMember call fetch fresh figures, and an exception from fetchListing is logged
            // while result stays 1.
            if (answer && (answer->status == 200 || answer->status == 206)) {
                result = 1;
                accountData_.clear();  // the storage figures have changed
                fetchListing();
            }
        } catch (const std::exception& e) {
            logFailure("Request failed, error: %s\n", e.what());
        }
    }
    logLine("DELETE : %d\n", result);
    return result;
}

void CirrupaSession::refreshListing()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Forces the next accountMember call to request the account data anew; a failure to read the
    // listing is only logged.
    accountData_.clear();
    try {
        fetchListing();
    } catch (const std::exception& e) {
        logFault("The listing after the change cannot be read: %s\n", e.what());
    }
}

void CirrupaSession::resetClients()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The next client call builds each client again, and the authenticated one receives token_
    // afresh.
    plain_.reset();
    authenticated_.reset();
}

} // namespace tarnix::remote
