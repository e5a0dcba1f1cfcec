// Selections, edits, painting, level-of-detail passes and read-backs from
// several threads at once (also run under ThreadSanitizer). Afterwards every
// point is still in the file, once.
#include "EditFixtures.h"
#include "RawFile.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace qrntest;

// Four threads race selection, deletion with restore, painting, and camera reads with read-backs
// for 1.5 s. The test then checks that a final restore returns every point and that the closed
// file holds each expected position once per node.
TEST_F(EngineTest, SelectionsEditsAndPassesRunTogether)
{
    TestCloud cloud = knownCloud(3, 120, 21);
    const int id = openCloud(cloud, "busy.qrn");
    ASSERT_GE(id, 0);
    const int64_t total = getPointCount(id);
    std::atomic<bool> stop{false};
    // Each call starts a thread that runs `body` with a counter k = 0, 1, 2 … until `stop` is set.
    // The counter lets each body cycle through its own set of actions.
    auto loop = [&](auto body) {
        return std::thread([&, body] {
            // `body` is copied into the thread, but `stop` is captured by reference. That is sound
            // because every thread is joined before the test leaves scope.
            for (int k = 0; !stop.load(); ++k) body(k);
        });
    };
    std::vector<std::thread> threads;
    // This thread selects: c walks 1 … 6, so the box and sphere centres slide along x. Every third
    // pass makes a box selection, sometimes with the first flag set, and another third makes a
    // sphere selection. Every 7th pass inverts and every 11th clears what the other threads act
    // on.
    threads.push_back(loop([](int k) {
        const double c = 1 + k % 6;
        const double box[15] = {c, 4, 4, 1, 0, 0, 1.5, 0, 1, 0, 3, 0, 0, 1, 3};
        const double sphere[4] = {c, 4, 4, 2.5};
        if (k % 3 == 0) selectPointsByVolume(box, 15, k % 2 == 0, false);
        if (k % 3 == 1) selectPointsByVolume(sphere, 4, false, false);
        if (k % 7 == 0) invertSelectedPoints();
        if (k % 11 == 0) clearSelectedPoints();
    }));
    // This thread cycles through three steps: classify the current selection with value k, delete
    // it, then restore the cloud. Deletes and restores therefore keep overlapping with the other
    // threads.
    threads.push_back(loop([id](int k) {
        if (k % 3 == 0) setLasValueOnSelectedPoints(k);
        if (k % 3 == 1) deleteSelectedPoints();
        if (k % 3 == 2) restorePointCloud(id);
    }));
    // Arms a tint and consumes it with a box selection around (4, 4, 4), so painting races the
    // edits.
    threads.push_back(loop([](int k) {
        const unsigned char tint[3] = {static_cast<unsigned char>(k), 10, 20};
        activateColourProcess(tint, 50, 100);
        const double box[15] = {4, 4, 4, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1};
        selectPointsByVolume(box, 15, false, false);
    }));
    // The eye swings between x = 1 and x = 7 while looking at the cloud's centre. Reads are capped
    // at 64 points so the fixed-size buffers are never overrun.
    threads.push_back(loop([](int k) {
        const glm::dvec3 eye(4 + 3 * std::sin(k * 0.3), 4, 20);
        const glm::dmat4 view = glm::lookAt(eye, glm::dvec3(4, 4, 4), glm::dvec3(0, 1, 0));
        const glm::dmat4 proj = glm::perspective(0.8, 1.0, 0.1, 100.0);
        setCamera(0, glm::value_ptr(view), glm::value_ptr(proj), glm::value_ptr(eye), 1.0, 800, true, k % 2 == 0);
        const unsigned n = std::min(getWindowPointCount(0), 64u);
        std::vector<double> positions(3 * n);
        std::vector<uint8_t> attributes(5 * n);
        if (n) getWindowPoints(0, positions.data(), attributes.data(), 0, n);
        const int64_t s = std::min<int64_t>(getSelectedPointsCount(), 64);
        std::vector<double> sp(3 * size_t(s));
        std::vector<uint8_t> sa(5 * size_t(s));
        if (s) getSelectedPoints(sp.data(), sa.data(), nullptr, 0, s);
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    stop = true;
    for (auto& t : threads) t.join();

    // Undoes any deletion the edit thread left behind, so the shown count must be back to the
    // original total.
    restorePointCloud(id);
    EXPECT_EQ(getPointCount(id), total);
    closePointCloud(id);
    // Read after closing, so the comparison sees what reached the file. The absent journal shows
    // that no edit was left half done.
    const std::vector<uint8_t> now = readBytes(dir.file("busy.qrn"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("busy.qrn-journal")));
    Expected expected;
    encodeQrn(cloud, &expected);
    const auto nodes = rawNodes(now);
    // Records are sorted before comparing because deletes move records behind the count and
    // reorder them. The expected points are narrowed to float to match the values read from the
    // file.
    for (size_t n = 0; n < nodes.size(); ++n) {
        // Equal counts mean the restore left no record hidden behind the point count.
        EXPECT_EQ(nodes[n].pointCount, nodes[n].storedCount);
        auto records = rawRecords(now, nodes[n]);
        std::vector<std::tuple<double, double, double>> got, want;
        for (const RawRecord& r : records) got.emplace_back(r.x, r.y, r.z);
        for (const TestPoint& p : expected.nodes[n]) want.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << "node " << n;
    }
}
