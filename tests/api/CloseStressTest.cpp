// Clouds opened, streamed and closed from several host threads at once:
// closing a cloud (its own, another thread's, or every cloud with reset)
// while its nodes load must neither touch freed memory nor hang. Runs for
// TARNIX_STRESS_SECONDS (default 3); the sanitizer builds run it too.
#include "EngineTest.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

using namespace qrntest;

namespace {

std::atomic<uint64_t> cachedBytesSeen{0};

// Reads the first and the last byte of every record block it is handed, so
// that a block freed too early shows under AddressSanitizer.
void touchRecords(bool cached, uint64_t, const void* data, uint32_t count, double, double, double)
{
    if (!cached || !data || count == 0) return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    cachedBytesSeen += bytes[0] + bytes[12 * size_t{count} - 1];
}

double stressSeconds()
{
    const char* text = std::getenv("TARNIX_STRESS_SECONDS");
    const double seconds = text ? std::atof(text) : 3.0;
    return seconds > 0 ? seconds : 3.0;
}

// Aborts the process when the test outlives its deadline: a hang is a
// failure, not a time-out of the whole suite.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
                  std::fprintf(stderr, "stress test hung: no end after %lld s\n", static_cast<long long>(limit.count()));
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

void look(int window, std::mt19937& rng, bool wait, bool loadAll)
{
    std::uniform_real_distribution<double> around(-60.0, 60.0);
    const glm::dvec3 centre(42, 36, 38);
    const glm::dvec3 eye = centre + glm::dvec3(around(rng), around(rng), 40.0 + std::fabs(around(rng)));
    const glm::dmat4 view = glm::lookAt(eye, centre, glm::dvec3(0, 1, 0));
    const glm::dmat4 projection = glm::perspective(glm::radians(60.0), 1.0, 0.1, 1000.0);
    setCamera(window, glm::value_ptr(view), glm::value_ptr(projection), glm::value_ptr(eye), 1.0, 800, wait, loadAll);
}

class CloseStress : public EngineTest {};

} // namespace

TEST_F(CloseStress, ClosingCloudsWhileTheirNodesLoadFromManyThreads)
{
    registerCacheCallback(&touchRecords);
    std::vector<std::wstring> paths;
    for (int k = 0; k < 4; ++k) {
        TestCloud cloud = makeCloud(k % 2 ? 30 : 20, 5, 300, static_cast<uint32_t>(k + 1));
        const auto path = dir.file("stress" + std::to_string(k) + ".qrn");
        writeFile(path, encodeQrn(cloud));
        paths.push_back(path.wstring());
    }

    const double seconds = stressSeconds();
    Watchdog watchdog(std::chrono::seconds(static_cast<long long>(seconds) + 120));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto running = [&] { return std::chrono::steady_clock::now() < deadline; };
    std::atomic<int> opened{0}, closed{0};

    std::vector<std::thread> hosts;
    for (int t = 0; t < 4; ++t) {
        hosts.emplace_back([&, t] {
            std::mt19937 rng(static_cast<uint32_t>(100 + t));
            std::uniform_int_distribution<int> dice(0, 99);
            while (running()) {
                const int id = loadPointCloudFile(paths[static_cast<size_t>(dice(rng)) % paths.size()].c_str());
                if (id >= 0) ++opened;
                for (int step = 0; step < 1 + dice(rng) % 8 && running(); ++step) look(t, rng, false, dice(rng) < 30);
                const int roll = dice(rng);
                if (roll < 60) {
                    closePointCloud(id);
                    ++closed;
                } else if (roll < 90) {
                    closePointCloud(dice(rng) % 8);  // perhaps another thread's cloud
                    ++closed;
                } else if (roll < 93) {
                    reset();
                }
            }
        });
    }
    std::thread waiter([&] {
        std::mt19937 rng(7);
        while (running()) look(5, rng, true, false);
    });
    for (auto& h : hosts) h.join();
    waiter.join();
    reset();

    EXPECT_GT(opened.load(), 10);
    EXPECT_GT(closed.load(), 10);
    EXPECT_EQ(getNodeCount(0), 0);
}
