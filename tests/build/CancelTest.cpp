// Cancelling a build while points pour in and while it compiles: the call
// returns once no engine thread works on the build, and leaves neither a
// scratch file nor a half-written output (an older file at the path stays).
#include "BuildSupport.h"
#include "EngineTest.h"

#include <atomic>

using namespace buildtest;

namespace {

class Cancel : public qrntest::EngineTest {
protected:
    void expectOnlyTheOldFile(const std::filesystem::path& path, const std::vector<uint8_t>& old)
    {
        EXPECT_FALSE(std::filesystem::exists(path.string() + ".scratch"));
        EXPECT_FALSE(std::filesystem::exists(path.string() + ".part"));
        EXPECT_EQ(readBytes(path), old);
        EXPECT_EQ(getQRNResult(), -1);
        EXPECT_EQ(getQRNProgress(2), 0);
    }

    const std::vector<uint8_t> old_ = {'o', 'l', 'd'};
};

const double kBounds[6] = {0, 0, 0, 1000, 1000, 1000};

} // namespace

TEST_F(Cancel, DuringInsertion)
{
    const auto path = dir.file("cancel-insert.qrn");
    qrntest::writeFile(path, old_);
    const Cloud cloud = randomCloud(3000000, 0, 1000, false);
    ASSERT_EQ(createQRN(path.wstring().c_str(), kBounds, 3000000, 30), 1);
    std::atomic<int> added{-1};
    std::thread host([&] { added = addPoints(cloud.xyz.data(), cloud.attributes.data(), nullptr, 3000000); });
    while (getQRNProgress(0) == 0 && added < 0) std::this_thread::yield();
    cancelQRN();
    host.join();
    // Unless the insertion won the race on a stalled machine, it stopped
    // part-way and said so; the files are gone either way.
    if (added != 1) {
        EXPECT_LT(getQRNProgress(0), 3000000);
        EXPECT_EQ(added, 0);
    }
    expectOnlyTheOldFile(path, old_);
    EXPECT_EQ(addPoints(cloud.xyz.data(), nullptr, nullptr, 1), 0);
}

TEST_F(Cancel, DuringCompile)
{
    const auto path = dir.file("cancel-compile.qrn");
    qrntest::writeFile(path, old_);
    const Cloud cloud = randomCloud(3000000, 0, 1000, false, 4);
    ASSERT_EQ(createQRN(path.wstring().c_str(), kBounds, 3000000, 30), 1);
    ASSERT_EQ(addPoints(cloud.xyz.data(), cloud.attributes.data(), nullptr, 3000000), 1);
    indexQRN(0, 0, 0);
    while (getQRNProgress(1) == 0 && getQRNProgress(2) != 0) std::this_thread::yield();
    const int64_t placedAtCancel = getQRNProgress(1);
    cancelQRN();
    if (getQRNResult() == 1) GTEST_SKIP() << "the compile ended before the cancel reached it";
    EXPECT_GT(placedAtCancel, 0);
    EXPECT_LT(placedAtCancel, 3000000);  // the compile was under way
    expectOnlyTheOldFile(path, old_);

    // The engine builds again afterwards.
    const Cloud small = randomCloud(1000, 0, 1000, false);
    ASSERT_EQ(buildFile(path, kBounds, small, 30), 1);
    const int id = loadPointCloudFile(path.wstring().c_str());
    EXPECT_EQ(getPointCount(id), 1000);
}

TEST_F(Cancel, ANewBuildDiscardsTheRunningOne)
{
    const auto first = dir.file("first.qrn");
    const auto second = dir.file("second.qrn");
    const Cloud cloud = randomCloud(1000, 0, 1000, false);
    ASSERT_EQ(createQRN(first.wstring().c_str(), kBounds, 1000, 20), 1);
    ASSERT_EQ(addPoints(cloud.xyz.data(), cloud.attributes.data(), nullptr, 1000), 1);
    ASSERT_EQ(buildFile(second, kBounds, cloud, 20), 1);
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_FALSE(std::filesystem::exists(first.string() + ".part"));
    EXPECT_FALSE(std::filesystem::exists(first.string() + ".scratch"));
    EXPECT_TRUE(std::filesystem::exists(second));
    cancelQRN();  // nothing running: nothing happens
    EXPECT_EQ(getQRNResult(), 1);
}
