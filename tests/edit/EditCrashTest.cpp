// A child process edits a cloud in a loop and is killed with SIGKILL at
// random moments, or kills itself half way through writing a node. After every kill the file must open, every point must be
// in its node exactly once (shown, or behind the point count), and every
// node's points must share one colour: a paint is whole or not at all.
#include "EditFixtures.h"
#include "RawFile.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

extern char** environ;

using namespace qrntest;

namespace {

std::vector<std::tuple<float, float, float>> places(const std::vector<RawRecord>& records)
{
    std::vector<std::tuple<float, float, float>> out;
    for (const RawRecord& r : records) out.emplace_back(r.x, r.y, r.z);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST_F(EngineTest, KilledEditsLeaveNoTornNode)
{
    TestCloud cloud = knownCloud(3, 150, 11);
    for (TestNode& node : cloud.nodes)
        for (TestPoint& p : node.points) p.r = p.g = p.b = 9;  // one colour, as after a whole paint
    const auto path = dir.file("crash.qrn");
    writeFile(path, encodeQrn(cloud));
    const std::vector<uint8_t> original = readBytes(path);
    const auto nodes = rawNodes(original);
    std::vector<std::vector<std::tuple<float, float, float>>> expected;
    for (const RawNode& n : nodes) expected.push_back(places(rawRecords(original, n)));

    std::mt19937 rng(2026);
    int rolledBack = 0, torn = 0;
    const std::string child = EDIT_CRASH_CHILD;
    const std::string file = path.string();
    std::string quiet = "TARNIX_LOG=none";
    for (int round = 0; round < 100; ++round) {
        char* args[] = {const_cast<char*>(child.c_str()), const_cast<char*>(file.c_str()), nullptr};
        char* env[] = {quiet.data(), nullptr};
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, child.c_str(), nullptr, nullptr, args, env), 0);
        // Killed at a random moment, unless it tore a write first.
        int status = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20 + rng() % 130);
        pid_t ended = 0;
        while (ended == 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ended = waitpid(pid, &status, WNOHANG);
        }
        if (ended == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        } else {
            ++torn;
        }
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the child ended by itself";

        const bool journalled = std::filesystem::exists(dir.file("crash.qrn-journal"));
        rolledBack += journalled;
        // What a failure needs to be understood: how the child ended and
        // whether a journal was there to roll back.
        const std::string how = std::string(ended ? "tore a write" : "was killed") +
                                (journalled ? ", journal present" : ", no journal");
        const int id = loadPointCloudFile(path.wstring().c_str());
        ASSERT_GE(id, 0) << "round " << round;
        EXPECT_FALSE(std::filesystem::exists(dir.file("crash.qrn-journal")));
        const std::vector<uint8_t> now = readBytes(path);
        const auto nowNodes = rawNodes(now);
        ASSERT_EQ(nowNodes.size(), nodes.size());
        for (size_t n = 0; n < nodes.size(); ++n) {
            ASSERT_EQ(nowNodes[n].storedCount, nodes[n].storedCount);
            ASSERT_EQ(nowNodes[n].dataOffset, nodes[n].dataOffset);
            ASSERT_LE(nowNodes[n].pointCount, nowNodes[n].storedCount) << "round " << round << " node " << n;
            EXPECT_EQ(static_cast<uint32_t>(getNodePointCount(id, static_cast<int>(n))), nowNodes[n].pointCount);
            const auto records = rawRecords(now, nowNodes[n]);
            ASSERT_EQ(places(records), expected[n]) << "round " << round << " node " << n << ": the child " << how;
            for (const RawRecord& r : records)
                ASSERT_TRUE(r.r == records[0].r && r.g == records[0].g && r.b == records[0].b)
                    << "round " << round << " node " << n << " is partly painted; the child " << how;
        }
        closePointCloud(id);
    }
    std::printf("%d of 100 kills came during an edit and were rolled back; %d tore a node's write\n", rolledBack,
                torn);
    EXPECT_GT(rolledBack, 0);
    EXPECT_GT(torn, 0);
}
