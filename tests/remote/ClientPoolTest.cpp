// The client pool: one request per client, waiting claims, and resets that
// wait for the reads in flight.
#include "remote/ClientPool.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using tarnix::remote::ClientPool;

namespace {

// Spins until `done` holds; the other thread's progress is what is awaited.
template <class F>
void waitFor(F done)
{
    while (!done()) std::this_thread::yield();
}

} // namespace

TEST(ClientPool, ClaimsAreExclusiveAndWaitForAFreeClient)
{
    ClientPool pool("http://127.0.0.1:9", 2);
    EXPECT_EQ(pool.madeClients(), 0);  // nothing is made before the first claim
    auto a = std::make_unique<ClientPool::Lease>(pool.claim());
    auto b = std::make_unique<ClientPool::Lease>(pool.claim());
    EXPECT_EQ(pool.madeClients(), 2);
    EXPECT_NE(&a->client(), &b->client());
    std::atomic<bool> claimed{false};
    httplib::Client* third = nullptr;
    std::thread waiter([&] {
        ClientPool::Lease c = pool.claim();
        third = &c.client();
        claimed = true;
    });
    EXPECT_FALSE(claimed.load());
    httplib::Client* freed = &a->client();
    a.reset();
    waiter.join();
    EXPECT_TRUE(claimed.load());
    EXPECT_EQ(third, freed);
}

TEST(ClientPool, ResetWaitsForTheReadsInFlight)
{
    ClientPool pool("http://127.0.0.1:9", 3);
    auto lease = std::make_unique<ClientPool::Lease>(pool.claim());
    std::atomic<bool> resetDone{false};
    std::thread resetter([&] {
        pool.reset("http://127.0.0.1:10");
        resetDone = true;
    });
    waitFor([&] { return pool.resetWaiting(); });
    EXPECT_FALSE(resetDone.load());
    EXPECT_EQ(pool.madeClients(), 3);  // the read in flight keeps its client
    EXPECT_EQ(pool.base(), "http://127.0.0.1:9");
    lease.reset();
    resetter.join();
    EXPECT_EQ(pool.madeClients(), 0);
    EXPECT_EQ(pool.base(), "http://127.0.0.1:10");
    ClientPool::Lease again = pool.claim();
    EXPECT_EQ(pool.madeClients(), 3);
}

TEST(ClientPool, AnUnusableBaseFailsTheClaim)
{
    ClientPool pool("ftp://127.0.0.1:9", 1);
    EXPECT_THROW(pool.claim(), std::exception);
    EXPECT_EQ(pool.madeClients(), 0);
}
