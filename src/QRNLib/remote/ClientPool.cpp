/*
 * Hands out HTTP clients, one per caller. claim blocks until a client is free and no reset is
 * pending, makes every client on first use, and marks one busy; the Lease gives it back through
 * release when destroyed. reset blocks new claims, waits until every lease has ended, then drops
 * the clients so that the next claim makes fresh ones.
 */
#include "remote/ClientPool.h"

#include "remote/HttpClient.h"

#include <httplib.h>

#include <algorithm>

namespace tarnix::remote {

// A count below 1 is taken as 1, so there is always a client to wait for.
ClientPool::ClientPool(std::string base, int count) : base_(std::move(base)), count_(std::max(1, count)) {}

ClientPool::~ClientPool() = default;

ClientPool::Lease::~Lease()
{
    if (pool_) pool_->release(index_);
}

httplib::Client& ClientPool::Lease::client() const
{
    return *pool_->clients_[index_];
}

ClientPool::Lease ClientPool::claim()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !resetting_ && claimed_ < count_; });
    if (clients_.empty()) {
        // Built aside, so a throw from makeClient leaves clients_ empty and the next claim tries
        // again.
        std::vector<std::unique_ptr<httplib::Client>> made;
        for (int i = 0; i < count_; ++i) made.push_back(makeClient(base_));
        clients_ = std::move(made);
        busy_.assign(clients_.size(), false);
    }
    // claimed_ below count_ guarantees that a false entry exists.
    const auto free = std::find(busy_.begin(), busy_.end(), false);
    const auto index = static_cast<size_t>(free - busy_.begin());
    busy_[index] = true;
    ++claimed_;
    return Lease(this, index);
}

void ClientPool::release(size_t index)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        busy_[index] = false;
        --claimed_;
    }
    changed_.notify_all();
}

void ClientPool::reset(const std::string& base)
{
    std::vector<std::unique_ptr<httplib::Client>> old;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !resetting_; });
        resetting_ = true;
        changed_.wait(lock, [&] { return claimed_ == 0; });
        // The old clients are destroyed when old leaves scope, after the lock is released.
        old = std::move(clients_);
        clients_.clear();
        busy_.clear();
        if (!base.empty()) base_ = base;
        resetting_ = false;
    }
    changed_.notify_all();
}

std::string ClientPool::base() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return base_;
}

bool ClientPool::resetWaiting() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return resetting_;
}

int ClientPool::madeClients() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(clients_.size());
}

} // namespace tarnix::remote
