// The worker pool: keyed replacement, FIFO order, draining and stopping.
#include "api/ThreadPool.h"

#include <gtest/gtest.h>

#include <future>
#include <system_error>

using tarnix::ThreadPool;

namespace {

// Blocks a pool's workers until released, so the tests can queue jobs
// behind it deterministically.
struct Gate {
    // set_value on this promise releases every job that waits on the gate.
    std::promise<void> open;
    // A shared future, so any number of gate jobs can wait on the same release.
    std::shared_future<void> opened = open.get_future().share();
    std::atomic<int> entered{0};
    // The job counts its entry and then blocks its worker until the gate opens.
    ThreadPool::Job job()
    {
        return [this] {
            ++entered;
            opened.wait();
        };
    }
    void waitEntered(int n)
    {
        while (entered.load() < n) std::this_thread::yield();
    }
};

} // namespace

TEST(ThreadPool, KeyedJobsReplaceQueuedOnes)
{
    ThreadPool pool(1);
    Gate gate;
    pool.submit(gate.job());
    // With the single worker held inside the gate, every later submit stays queued, so the order
    // of the queue can be observed.
    gate.waitEntered(1);
    std::vector<int> ran;
    // All three use key 5: each queued one is replaced by the next, so only the job that pushes 3
    // runs.
    for (int i = 1; i <= 3; ++i) pool.submit([&ran, i] { ran.push_back(i); }, 5);
    EXPECT_EQ(pool.pending(), 2);  // the gate and one keyed job
    gate.open.set_value();
    pool.waitIdle();
    EXPECT_EQ(ran, std::vector<int>{3});
    EXPECT_EQ(pool.pending(), 0);
}

TEST(ThreadPool, UnkeyedJobsRunInOrderAfterKeyedOnes)
{
    ThreadPool pool(1);
    Gate gate;
    pool.submit(gate.job());
    gate.waitEntered(1);
    std::vector<int> ran;
    pool.submit([&] { ran.push_back(1); });
    pool.submit([&] { ran.push_back(2); });
    // Keyed jobs run before unkeyed ones, in their own order of submission (9, then 4), whatever
    // their key values; the unkeyed ones keep FIFO order.
    pool.submit([&] { ran.push_back(10); }, 9);
    pool.submit([&] { ran.push_back(11); }, 4);
    pool.submit([&] { ran.push_back(3); });
    gate.open.set_value();
    pool.waitIdle();
    EXPECT_EQ(ran, (std::vector<int>{10, 11, 1, 2, 3}));
}

TEST(ThreadPool, AKeyQueuedWhileItsJobRunsRunsAgain)
{
    ThreadPool pool(2);
    Gate gate;
    std::atomic<int> runs{0};
    pool.submit([&] {
        ++runs;
        gate.job()();
    }, 7);
    gate.waitEntered(1);
    // The first key-7 job is still running, not queued, so this one is queued next to it instead
    // of replacing it; the pool has two workers.
    pool.submit([&] { ++runs; }, 7);
    gate.open.set_value();
    pool.waitIdle();
    EXPECT_EQ(runs.load(), 2);
}

TEST(ThreadPool, DiscardRemoveAndAccepting)
{
    ThreadPool pool(1);
    pool.waitIdle();  // nothing to wait for
    Gate gate;
    pool.submit(gate.job());
    gate.waitEntered(1);
    std::atomic<int> ran{0};
    pool.submit([&] { ++ran; });
    pool.submit([&] { ++ran; }, 3);
    pool.submit([&] { ++ran; }, 4);
    pool.removeJob(4);
    pool.removeJob(99);
    // The gate, the unkeyed job and the key-3 job; key 4 was removed, and the unknown key 99
    // changed nothing.
    EXPECT_EQ(pool.pending(), 3);
    pool.discardQueued();
    EXPECT_EQ(pool.pending(), 1);  // the running gate still counts
    pool.setAccepting(false);
    // A pool that is not accepting drops the job without queuing it.
    pool.submit([&] { ++ran; });
    EXPECT_EQ(pool.pending(), 1);
    gate.open.set_value();
    pool.waitIdle();
    EXPECT_EQ(ran.load(), 0);
    pool.setAccepting(true);
    pool.submit([&] { ++ran; });
    pool.waitIdle();
    EXPECT_EQ(ran.load(), 1);
}

TEST(ThreadPool, StopWaitsThenRefusesWork)
{
    ThreadPool pool(3);
    std::atomic<int> ran{0};
    for (int i = 0; i < 50; ++i) pool.submit([&] { ++ran; });
    pool.stop();
    // stop runs all 50 queued jobs before it returns.
    EXPECT_EQ(ran.load(), 50);
    EXPECT_TRUE(pool.stopped());
    pool.setAccepting(true);  // a stopped pool stays closed
    pool.submit([&] { ++ran; });
    pool.waitIdle();
    EXPECT_EQ(ran.load(), 50);
    pool.stop();  // again: nothing
}

TEST(ThreadPool, AWorkerCannotStopItsOwnPool)
{
    ThreadPool pool(1);
    std::promise<bool> threw;
    pool.submit([&] {
        try {
            // Stopping from one of the pool's own workers would wait on that same worker, so stop
            // throws resource_deadlock_would_occur.
            pool.stop();
            threw.set_value(false);
        } catch (const std::system_error& e) {
            threw.set_value(e.code() == std::errc::resource_deadlock_would_occur);
        }
    });
    EXPECT_TRUE(threw.get_future().get());
}

TEST(ThreadPool, CantorKeysOfNodeAndWindow)
{
    EXPECT_EQ(tarnix::cantorPair(0, 0), 0u);
    EXPECT_EQ(tarnix::cantorPair(1, 0), 1u);
    EXPECT_EQ(tarnix::cantorPair(0, 1), 2u);
    // Worked example: (3+4)(3+4+1)/2 + 4 = 28 + 4 = 32, so the second argument is the one added.
    EXPECT_EQ(tarnix::cantorPair(3, 4), 32u);
    EXPECT_NE(tarnix::cantorPair(1000, 0), tarnix::cantorPair(1000, 1));
}
