#pragma once
// A fixed set of HTTP clients for one base URL, each serving one request at
// a time. A reader claims a free client (waiting while all are busy) and
// gives it back when its request is done; a reset waits until no client is
// claimed, then makes fresh ones, so it never cuts a read short.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace httplib {
class Client;
}

namespace tarnix::remote {

class ClientPool {
public:
    // `count` clients for `base`, made at the first claim.
    ClientPool(std::string base, int count);
    ~ClientPool();
    ClientPool(const ClientPool&) = delete;
    ClientPool& operator=(const ClientPool&) = delete;

    class Lease {
    public:
        Lease(Lease&& other) noexcept : pool_(other.pool_), index_(other.index_) { other.pool_ = nullptr; }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();
        httplib::Client& client() const;

    private:
        friend class ClientPool;
        Lease(ClientPool* pool, size_t index) : pool_(pool), index_(index) {}
        ClientPool* pool_;
        size_t index_;
    };

    // A client of its own for the caller until the lease ends. Throws when
    // the clients cannot be made.
    Lease claim();
    // Waits until no client is claimed, drops every client and takes `base`
    // (when not empty) for the fresh ones made at the next claim.
    void reset(const std::string& base = {});

    std::string base() const;
    int size() const { return count_; }
    // Clients made so far (0 before the first claim and after a reset).
    int madeClients() const;
    // Whether a reset is waiting for claimed clients to come back.
    bool resetWaiting() const;

private:
    void release(size_t index);

    std::string base_;
    int count_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<httplib::Client>> clients_;
    std::vector<bool> busy_;
    int claimed_ = 0;
    bool resetting_ = false;
};

} // namespace tarnix::remote
