// Undo and redo of selections, deletions and painting through the C
// interface, checked against the selection counts and the file's own bytes.
#include "EditFixtures.h"
#include "RawFile.h"
#include "api/Engine.h"
#include "edit/History.h"

#include <cstring>
#include <thread>

using namespace qrntest;
namespace history = tarnix::history;

namespace {

// One node of `points` points at x = 0.5, 1.5, ... (version 20).
TestCloud rowCloud(int points = 10)
{
    // Builds one node whose point i sits at (i + 0.5, 1, 1) with red 10 + i and green 100 + i, so
    // point 3 has red 13, the value the disk-mode checks expect to find untouched.
    TestCloud cloud;
    cloud.version = 20;
    for (int k = 0; k < 3; ++k) {
        // The box spans 0 to 512 on every axis, far wider than the row's 10 units.
        cloud.box[k] = 0;
        cloud.box[k + 3] = 512;
    }
    TestNode node;
    node.childFlags = 4;
    for (int i = 0; i < points; ++i) {
        TestPoint p;
        p.x = i + 0.5;
        p.y = 1;
        p.z = 1;
        p.r = static_cast<uint8_t>(10 + i);
        p.g = static_cast<uint8_t>(100 + i);
        p.b = 200;
        p.c = 3;
        node.points.push_back(p);
    }
    cloud.nodes.push_back(node);
    return cloud;
}

void selectRow(std::initializer_list<int> indices)
{
    for (int i : indices) {
        // A box centred on point i with half-length 0.25 along each unit axis; neighbouring points
        // lie 1 apart, so each call adds exactly that one point to the selection.
        const double box[15] = {i + 0.5, 1, 1, 1, 0, 0, 0.25, 0, 1, 0, 0.25, 0, 0, 1, 0.25};
        selectPointsByVolume(box, 15, false, false);
    }
}

uint64_t plenty(const std::string&)
{
    // Reports 2^40 bytes (1 TiB) free for any folder.
    return uint64_t{1} << 40;
}
uint64_t exactlyOneGiB(const std::string&)
{
    // Reports exactly 2^30 bytes free; DiskModeRefusesChangesItCannotKeep expects disk-mode
    // recording to keep nothing when this is all there is.
    return uint64_t{1} << 30;
}

// Undo and redo run as jobs: wait for them.
void settle()
{
    // Each check made after undo or redo calls this first, since the change lands only once the
    // writable pool has run its queued jobs.
    tarnix::engine().writablePool.waitIdle();
}

class History : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // Installed before any recording so that disk-mode steps are not held back by the real
        // disk's free space.
        history::setFreeSpaceProbe(plenty);
        // Each test gets its own undo folder, created up front because disk mode refuses a folder
        // that does not exist.
        undoDir = dir.file("undo");
        std::filesystem::create_directories(undoDir);
    }
    void TearDown() override
    {
        // Empties both stacks while the engine is still up, then removes the installed probe so
        // the next test does not inherit it.
        clearHistory();
        history::setFreeSpaceProbe(nullptr);
        EngineTest::TearDown();
    }
    std::vector<std::filesystem::path> undoFiles() const
    {
        std::vector<std::filesystem::path> files;
        // Directory order is unspecified; callers only count the files or read the single one
        // present.
        for (const auto& e : std::filesystem::directory_iterator(undoDir)) files.push_back(e.path());
        return files;
    }
    std::vector<RawRecord> records() const
    {
        // Reads the file's bytes directly rather than through the engine, so restores are checked
        // as written to disk; rowCloud has only node 0.
        const auto f = readBytes(dir.file("cloud.qrn"));
        return rawRecords(f, rawNodes(f)[0]);
    }
    void paintPoint(int i)
    {
        // With the colour process active the following selection paints; after paintPoint(3) the
        // tests find red 1 and blue 3 in record 3.
        const uint8_t tint[3] = {1, 2, 3};
        activateColourProcess(tint, 100, 100);
        selectRow({i});
    }

    std::filesystem::path undoDir;
};

} // namespace

TEST_F(History, SelectionStepUndoesAndRedoesABoxSelection)
{
    TestCloud cloud = rowCloud();
    ASSERT_GE(openCloud(cloud), 0);
    // Point 1 is selected before recording starts, so undo must return to one selected point, not
    // zero.
    selectRow({1});
    startHistoryRecording(undoDir.wstring().c_str(), 0);
    selectRow({2, 5});
    EXPECT_EQ(stopHistoryRecording(), 1);
    // The 1 selected beforehand plus the 2 selected during the step.
    EXPECT_EQ(getSelectedPointsCount(), 3);
    undo();
    settle();
    EXPECT_EQ(getSelectedPointsCount(), 1);
    EXPECT_EQ(history::redoCount(), 1);
    redo();
    settle();
    EXPECT_EQ(getSelectedPointsCount(), 3);
    EXPECT_EQ(history::undoCount(), 1);
    EXPECT_EQ(history::redoCount(), 0);
}

TEST_F(History, AStepWithoutChangesIsNotPushed)
{
    TestCloud cloud = rowCloud();
    ASSERT_GE(openCloud(cloud), 0);
    for (int mode : {0, 1, 2}) {
        startHistoryRecording(undoDir.wstring().c_str(), mode);
        // Each of modes 0, 1 and 2 with nothing changed returns 0 and pushes no step.
        EXPECT_EQ(stopHistoryRecording(), 0) << mode;
    }
    EXPECT_EQ(history::undoCount(), 0);
    undo();  // an empty stack: nothing queued, nothing changes
    settle();
    EXPECT_EQ(history::redoCount(), 0);
}

TEST_F(History, CountStepBringsDeletedPointsBackAndRedoHidesThemAgain)
{
    TestCloud cloud = rowCloud();
    const int id = openCloud(cloud);
    selectRow({2, 5, 8});
    // Mode 1 records the deletion; 10 points minus the 3 selected leaves 7.
    startHistoryRecording(undoDir.wstring().c_str(), 1);
    deleteSelectedPoints();
    EXPECT_EQ(stopHistoryRecording(), 1);
    EXPECT_EQ(getNodePointCount(id, 0), 7);
    undo();
    settle();
    EXPECT_EQ(getNodePointCount(id, 0), 10);
    // The undo reaches the file's node entry too, not just the engine's counts.
    EXPECT_EQ(rawNodes(readBytes(dir.file("cloud.qrn")))[0].pointCount, 10u);
    redo();
    settle();
    EXPECT_EQ(getNodePointCount(id, 0), 7);
    EXPECT_EQ(rawNodes(readBytes(dir.file("cloud.qrn")))[0].pointCount, 7u);
}

TEST_F(History, DiskStepKeepsPaintedBlocksInUndoFiles)
{
    TestCloud cloud = rowCloud();
    ASSERT_GE(openCloud(cloud), 0);
    const std::vector<RawRecord> original = records();
    // Mode 2 saves the node's records as they were to a file in the undo folder.
    startHistoryRecording(undoDir.wstring().c_str(), 2);
    paintPoint(3);
    EXPECT_EQ(stopHistoryRecording(), 1);
    const std::vector<RawRecord> painted = records();
    ASSERT_EQ(painted[3].r, 1);

    // One block: the node's ten records as they were.
    auto files = undoFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::vector<uint8_t> block = readBytes(files[0]);
    // 17 bytes per record times ten records; red is at offset 12 of a record, so record 3's red is
    // byte 63 and holds 13 from before painting.
    ASSERT_EQ(block.size(), 17u * 10);
    EXPECT_EQ(block[17 * 3 + 12], original[3].r);

    undo();
    settle();
    const std::vector<RawRecord> restored = records();
    for (size_t k = 0; k < restored.size(); ++k)
        EXPECT_EQ(std::memcmp(&restored[k], &original[k], sizeof(RawRecord)), 0) << k;
    // Undoing removes the undo block's file and leaves one for redo that holds the painted bytes.
    EXPECT_FALSE(std::filesystem::exists(files[0]));
    files = undoFiles();
    ASSERT_EQ(files.size(), 1u);  // the redo step's, holding the painted block
    EXPECT_EQ(readBytes(files[0])[17 * 3 + 12], 1);

    redo();
    settle();
    EXPECT_EQ(records()[3].r, 1);
    EXPECT_EQ(records()[3].b, 3);
}

TEST_F(History, DiskModeRefusesChangesItCannotKeep)
{
    struct Case {
        const char* name;
        history::FreeSpaceProbe probe;
        bool missingFolder;
    } cases[] = {{"1 GiB free", exactlyOneGiB, false}, {"folder missing", plenty, true}};
    for (const Case& c : cases) {
        TestCloud cloud = rowCloud();
        const int id = openCloud(cloud);
        history::setFreeSpaceProbe(c.probe);
        const auto folder = c.missingFolder ? undoDir / "absent" : undoDir;
        startHistoryRecording(folder.wstring().c_str(), 2);
        paintPoint(3);
        EXPECT_EQ(stopHistoryRecording(), 0) << c.name;
        EXPECT_EQ(records()[3].r, 13) << c.name;  // left unpainted
        // Each case opens a fresh copy, so the cloud is closed and any undo files removed before
        // the next case.
        closePointCloud(id);
        for (const auto& f : undoFiles()) std::filesystem::remove(f);
    }
}

TEST_F(History, ABlockThatCannotBeReadBackIsNotWrittenOverItsNode)
{
    TestCloud cloud = rowCloud();
    ASSERT_GE(openCloud(cloud), 0);
    startHistoryRecording(undoDir.wstring().c_str(), 2);
    paintPoint(3);
    ASSERT_EQ(stopHistoryRecording(), 1);
    const auto files = undoFiles();
    ASSERT_EQ(files.size(), 1u);
    // 85 bytes: five whole records where ten are needed.
    std::filesystem::resize_file(files[0], 17 * 5);  // cut short
    undo();
    settle();
    EXPECT_EQ(records()[3].r, 1);  // still painted: nothing torn in
    // The step still moves to the redo stack even though its block was not applied.
    EXPECT_EQ(history::redoCount(), 1);
}

TEST_F(History, DroppingSelectionStepsKeepsTheOthersInOrder)
{
    TestCloud cloud = rowCloud();
    const int id = openCloud(cloud);
    auto step = [&](int mode, auto change) {
        startHistoryRecording(undoDir.wstring().c_str(), mode);
        change();
        ASSERT_EQ(stopHistoryRecording(), 1);
    };
    step(0, [] { selectRow({1}); });
    step(1, [] { deleteSelectedPoints(); });  // drops the step before it
    // The selection step made before the deletion is gone; only the deletion's step remains.
    EXPECT_EQ(history::undoCount(), 1);
    step(0, [] { selectRow({4}); });
    step(0, [] { selectRow({6}); });
    undo();
    settle();
    ASSERT_EQ(history::undoCount(), 2);
    ASSERT_EQ(history::redoCount(), 1);
    // Clearing the selection drops the selection steps from both stacks, leaving the deletion step
    // alone on undo.
    clearSelectedPoints();
    EXPECT_EQ(history::undoCount(), 1);
    EXPECT_EQ(history::redoCount(), 0);
    undo();  // the deletion's step is the one kept
    settle();
    EXPECT_EQ(getNodePointCount(id, 0), 10);
}

TEST_F(History, ClosingAnyCloudEmptiesBothStacks)
{
    TestCloud a = rowCloud(), b = rowCloud();
    openCloud(a, "a.qrn");
    const int other = openCloud(b, "b.qrn");
    for (int i : {1, 2}) {
        startHistoryRecording(undoDir.wstring().c_str(), 0);
        selectRow({i});
        ASSERT_EQ(stopHistoryRecording(), 1);
    }
    undo();
    settle();
    // One step on each stack after the undo.
    ASSERT_EQ(history::undoCount() + history::redoCount(), 2);
    // Closing just the second cloud is enough to empty both stacks.
    closePointCloud(other);
    EXPECT_EQ(history::undoCount(), 0);
    EXPECT_EQ(history::redoCount(), 0);
}

TEST_F(History, UndoAndRedoFromManyThreadsKeepEveryStep)
{
    TestCloud cloud = rowCloud();
    ASSERT_GE(openCloud(cloud), 0);
    for (int i = 0; i < 6; ++i) {
        startHistoryRecording(undoDir.wstring().c_str(), 0);
        selectRow({i});
        ASSERT_EQ(stopHistoryRecording(), 1);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            // Even k calls undo and odd k calls redo, so four threads of 20 calls race on the two
            // stacks.
            for (int k = 0; k < 20; ++k) (k % 2 ? redo : undo)();
        });
    for (auto& t : threads) t.join();
    settle();
    // Steps may shuttle between the stacks, but none may be lost or duplicated.
    EXPECT_EQ(history::undoCount() + history::redoCount(), 6);
    while (history::undoCount() > 0) {
        undo();
        settle();
    }
    // Each step added one point to an empty selection, so undoing all six leaves none selected.
    EXPECT_EQ(getSelectedPointsCount(), 0);
}
