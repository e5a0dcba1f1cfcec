#pragma once
// The client of the cloud service: the session (token, user folder), the
// two API clients (a plain one for logins, one with the session's bearer
// token for everything else), and the requests of the exports. One per
// process; its calls are serialised by a lock of its own.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace httplib {
class Client;
}

namespace tarnix::remote {

class CirrupaSession {
public:
    static CirrupaSession& instance();
    ~CirrupaSession();

    // A GET of the API. An authenticated call before a login sends nothing.
    // A non-empty bearer override replaces the client's token; a non-empty
    // query is appended after "?". The answer's JSON member "value" as text
    // (jsonText), or empty. *status: 0 for an answer of 200 with a JSON
    // object; for a login path 1 on 400, 2 on 500; else left alone.
    std::string apiCall(const std::string& path, bool authenticated, int attempts, const std::string& bearer = {},
                        const std::string& query = {}, int* status = nullptr);

    // 0 logged in, 1 rejected credentials, 2 server error, -1 otherwise.
    int login(const std::string& user, const std::string& password, int clientIndex);
    // A member of the account data ("storage_used", "storage_limit",
    // "credits", "tier"); the data is fetched at most once a second. 0 when
    // there is none. Throws when the stored data is not a JSON object.
    int64_t accountMember(const char* name);
    int64_t tier();
    // "name,last-modified,size," for each file; empty when logged out, when
    // the account stores nothing or the service does not answer.
    std::string listFiles();
    // The signed download URL of one of the account's files; empty on failure.
    std::string signedUrl(const std::string& fileName, int duration = 0);
    void emailLink(const std::string& file, const std::string& email, int duration);
    // 1 when the service deleted the file, else 0.
    int deleteFile(const std::string& file);
    // After the account's files changed: forgets the account data and
    // fetches the listing again (the text is not needed).
    void refreshListing();
    // Drops both API clients (made again at the next call).
    void resetClients();

    bool loggedIn() const { return loggedIn_; }
    std::string userFolder() const;

    static constexpr size_t kMaxAnswer = 8u << 20;

private:
    CirrupaSession() = default;
    httplib::Client& client(bool authenticated);
    std::string fetchListing();

    mutable std::recursive_mutex mutex_;
    std::unique_ptr<httplib::Client> plain_;
    std::unique_ptr<httplib::Client> authenticated_;
    bool loggedIn_ = false;
    std::string token_;
    std::string userFolder_;
    std::string accountData_;
    std::chrono::steady_clock::time_point accountFetched_{};
    int64_t tier_ = 1;
};

} // namespace tarnix::remote
