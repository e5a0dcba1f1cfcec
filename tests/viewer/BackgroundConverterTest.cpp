// The converter the program uses: a real build into a cache folder, reused
// while the source is unchanged.
#include "QrnWriter.h"
#include "TarnixEngine.h"
#include "app/BackgroundConverter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

using viewer::Conversion;

namespace {

// Polls the status every 100 ms for up to 600 rounds, about a minute, and returns the first state
// that is not Running; if time runs out it returns the status as it then is, so a stuck build
// fails the caller's check for Done or Failed.
Conversion finish(viewer::BackgroundConverter& converter)
{
    for (int i = 0; i < 600; ++i) {
        const Conversion c = converter.status();
        if (c.state != Conversion::State::Running) return c;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return converter.status();
}

// Writes `points` lines of "x y z": x steps by 0.1 through 100 values, y rises by 0.1 every 100
// points, and z takes seven values from 0 to 0.3; point 205, for example, gives "0.5 0.2 0.1".
void writeXyz(const std::filesystem::path& path, int points)
{
    std::ofstream out(path);
    for (int i = 0; i < points; ++i) out << (i % 100) * 0.1 << ' ' << (i / 100) * 0.1 << ' ' << (i % 7) * 0.05 << '\n';
}

} // namespace

TEST(BackgroundConverter, BuildsOnceAndReusesTheFileWhileTheSourceIsUnchanged)
{
    initEngine();
    qrntest::TempDir dir;
    const auto source = dir.file("scan.xyz");
    writeXyz(source, 5000);
    viewer::BackgroundConverter converter(dir.file("cache"));
    ASSERT_TRUE(converter.start(source.string()));
    const Conversion built = finish(converter);
    ASSERT_EQ(built.state, Conversion::State::Done) << built.message;
    EXPECT_TRUE(std::filesystem::is_regular_file(built.output));
    // Opening the built file and counting its points shows that all 5000 source lines made it into
    // the output.
    const int id = loadPointCloudFile(std::filesystem::path(built.output).wstring().c_str());
    ASSERT_GE(id, 0);
    EXPECT_EQ(getPointCount(id), 5000);
    closePointCloud(id);
    converter.acknowledge();

    // The same source again: the cached file, at once.
    ASSERT_TRUE(converter.start(source.string()));
    // Status is read straight away, without finish, so a reused file must already report Done when
    // start returns.
    const Conversion again = converter.status();
    EXPECT_EQ(again.state, Conversion::State::Done);
    EXPECT_EQ(again.output, built.output);
    converter.acknowledge();

    // A changed source gets a file of its own.
    writeXyz(source, 6000);
    // Moving the modification time 5 s ahead makes it differ from the time the first build saw,
    // even if both writes fall in the same timestamp tick.
    std::filesystem::last_write_time(source, std::filesystem::last_write_time(source) + std::chrono::seconds(5));
    // Only the cache name is compared here; no second build is started.
    EXPECT_NE(converter.cachedFile(source), std::filesystem::path(built.output));
}

TEST(BackgroundConverter, AFileThatIsNoPointCloudFails)
{
    initEngine();
    qrntest::TempDir dir;
    const auto source = dir.file("broken.ply");
    std::ofstream(source) << "ply\nformat nonsense\n";
    viewer::BackgroundConverter converter(dir.file("cache"));
    ASSERT_TRUE(converter.start(source.string()));
    const Conversion result = finish(converter);
    EXPECT_EQ(result.state, Conversion::State::Failed);
    EXPECT_FALSE(result.message.empty());
    // A failed build leaves the cache folder in place but empty.
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("cache")));
}

TEST(BackgroundConverter, ClosingTheViewerStopsARunningConversionAndLeavesNothing)
{
    initEngine();
    qrntest::TempDir dir;
    const auto source = dir.file("large.xyz");
    // 1,500,000 points, so the build is still running when the converter is destroyed at the end
    // of the block.
    writeXyz(source, 1500000);
    {
        viewer::BackgroundConverter converter(dir.file("cache"));
        ASSERT_TRUE(converter.start(source.string()));
        EXPECT_FALSE(converter.start(source.string()));  // one at a time
    }
    // Listing a folder that does not exist would throw, so this loop also requires the cache
    // folder to still exist after the destructor.
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("cache")))
        ADD_FAILURE() << "left behind: " << entry.path();
}
