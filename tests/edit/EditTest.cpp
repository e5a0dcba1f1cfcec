// Edits written into the file: delete and restore, classification,
// painting and baking, checked against the file's own bytes.
#include "EditFixtures.h"
#include "RawFile.h"
#include "edit/EditJournal.h"
#include "format/FileMemoryMap.h"

#include <cmath>
#include <cstring>

using namespace qrntest;

namespace {

// One node of ten points at x = 0.5, 1.5, ... 9.5 (node box 0 .. 16).
TestCloud rowCloud(int points = 10)
{
    // The root box is 0 … 512 on every axis. Points sit at x = i + 0.5 with y = z = 1, so the
    // integer part of x gives the point's index.
    TestCloud cloud;
    cloud.version = 20;
    for (int k = 0; k < 3; ++k) {
        cloud.box[k] = 0;
        cloud.box[k + 3] = 512;
    }
    TestNode node;
    // Same flags as a leaf of knownCloud that splits on x: none of the child bits (3) are set.
    node.childFlags = 4;
    for (int i = 0; i < points; ++i) {
        TestPoint p;
        p.x = i + 0.5;
        p.y = 1;
        p.z = 1;
        // Each point gets distinct colour bytes. Blue is 200 + i % 50, so it never exceeds 249 and
        // a brightness step below 55 cannot clip it.
        p.r = static_cast<uint8_t>(10 + i);
        p.g = static_cast<uint8_t>(100 + i);
        p.b = static_cast<uint8_t>(200 + i % 50);
        p.i = static_cast<uint8_t>(i);
        // Every point starts with class 3, so any class change is visible.
        p.c = 3;
        node.points.push_back(p);
    }
    cloud.nodes.push_back(node);
    return cloud;
}

// Selects the points of rowCloud with these x indices.
void selectRow(std::initializer_list<int> indices)
{
    for (int i : indices) {
        // The box is centred on point i with extents of 0.25, well under the spacing of 1, so it
        // holds exactly that point. With both flags false each call adds to the selection, so
        // selectRow({2, 5, 8}) selects three points.
        const double box[15] = {i + 0.5, 1, 1, 1, 0, 0, 0.25, 0, 1, 0, 0.25, 0, 0, 1, 0.25};
        selectPointsByVolume(box, 15, false, false);
    }
}

std::vector<int> rowOrder(const std::vector<uint8_t>& file)
{
    std::vector<int> order;
    // Lists every stored record, including those behind the count, by truncating x to its index.
    // The result is the record order in the file.
    for (const RawRecord& r : rawRecords(file, rawNodes(file)[0])) order.push_back(static_cast<int>(r.x));
    return order;
}

class Edits : public EngineTest {
protected:
    std::filesystem::path path() const { return dir.file("cloud.qrn"); }
    std::vector<uint8_t> bytes() const { return readBytes(path()); }
    // Every other property stays fixed, so successive calls differ only in the `rgb` argument.
    void colourMode(int id, int rgb)
    {
        setPointCloudProperties(id, 30, 2, 5, rgb, false, 0, 0, 0, 0, 0, 0, false, false, 1000, 0.25f, 0.5f, 0,
                                true, 0, 0, 0, 0);
    }
};

} // namespace

TEST_F(Edits, DeleteMovesSelectedRecordsBehindTheCountAndRestoreBringsThemBack)
{
    TestCloud cloud = rowCloud();
    int id = openCloud(cloud);
    ASSERT_GE(id, 0);
    selectRow({2, 5, 8});
    ASSERT_EQ(getSelectedPointsCount(), 3);
    deleteSelectedPoints();
    EXPECT_EQ(getSelectedPointsCount(), 0);
    EXPECT_EQ(getNodePointCount(id, 0), 7);
    // Deleted records move behind the count in their old order, and the survivors close up in
    // theirs.
    EXPECT_EQ(rowOrder(bytes()), (std::vector<int>{0, 1, 3, 4, 6, 7, 9, 2, 5, 8}));
    EXPECT_EQ(rawNodes(bytes())[0].pointCount, 7u);

    // The second deletion keeps the first three behind the new ones.
    selectRow({1, 7});
    deleteSelectedPoints();
    EXPECT_EQ(getNodePointCount(id, 0), 5);
    // The newly deleted records 1 and 7 go right after the new count of 5, ahead of 2, 5 and 8
    // from the first delete.
    EXPECT_EQ(rowOrder(bytes()), (std::vector<int>{0, 3, 4, 6, 9, 1, 7, 2, 5, 8}));
    // A completed edit leaves no journal next to the file.
    EXPECT_FALSE(std::filesystem::exists(dir.file("cloud.qrn-journal")));

    restorePointCloud(id);
    EXPECT_EQ(getNodePointCount(id, 0), 10);
    EXPECT_EQ(rawNodes(bytes())[0].pointCount, 10u);

    // After closing and opening the file again.
    selectRow({0, 9});
    deleteSelectedPoints();
    closePointCloud(id);
    // The reopened cloud reads a count of 8, so the deletion of 0 and 9 was stored in the file.
    id = loadPointCloudFile(path().wstring().c_str());
    ASSERT_GE(id, 0);
    EXPECT_EQ(getNodePointCount(id, 0), 8);
    restorePointCloud(id);
    EXPECT_EQ(getNodePointCount(id, 0), 10);
    closePointCloud(id);
    id = loadPointCloudFile(path().wstring().c_str());
    EXPECT_EQ(getNodePointCount(id, 0), 10);
    // Unknown ids do nothing.
    restorePointCloud(id + 5);
}

TEST_F(Edits, ClassificationStoresTheLowByteOfSelectedPointsOnly)
{
    TestCloud cloud = rowCloud();
    const int id = openCloud(cloud);
    const std::vector<uint8_t> before = bytes();
    selectRow({1, 4});
    // 300 = 256 + 44, so only the low byte 44 is stored as the class.
    setLasValueOnSelectedPoints(300);
    const std::vector<uint8_t> after = bytes();
    const auto old = rawRecords(before, rawNodes(before)[0]);
    const auto now = rawRecords(after, rawNodes(after)[0]);
    for (size_t k = 0; k < now.size(); ++k) {
        // Classification rewrites in place: records keep their order, and only indices 1 and 4
        // change class, with position, red and intensity untouched.
        EXPECT_EQ(now[k].c, (k == 1 || k == 4) ? 44 : 3) << k;
        EXPECT_TRUE(now[k].samePlace(old[k]));
        EXPECT_EQ(now[k].r, old[k].r);
        EXPECT_EQ(now[k].i, old[k].i);
    }
    EXPECT_EQ(getSelectedPointsCount(), 2);  // the selection is kept
    (void)id;
}

TEST_F(Edits, PaintingRules)
{
    struct Case {
        const char* name;
        int mode;  // 0 tint, 1 brightness, 2 contrast
        int density, blend, value;
        std::function<bool(const RawRecord& old, const RawRecord& now)> check;
    } cases[] = {
        {"blend 100 gives the tint", 0, 100, 100, 0,
         [](const RawRecord&, const RawRecord& n) { return n.r == 40 && n.g == 50 && n.b == 60; }},
        {"blend 0 keeps the colour", 0, 100, 0, 0,
         [](const RawRecord& o, const RawRecord& n) { return n.r == o.r && n.g == o.g && n.b == o.b; }},
        {"blend 50", 0, 100, 50, 0,
         [](const RawRecord& o, const RawRecord& n) { return n.r == 20 + o.r / 2 && n.b == 30 + o.b / 2; }},
        {"brightness +20", 1, 0, 0, 40,
         [](const RawRecord& o, const RawRecord& n) { return n.r == o.r + 20 && n.b == std::min(o.b + 20, 255); }},
        {"contrast 0 keeps", 2, 0, 0, 0,
         [](const RawRecord& o, const RawRecord& n) { return std::abs(n.g - o.g) <= 1; }},
    };
    // Each case gets a file of its own, so earlier paints cannot affect it.
    for (const Case& c : cases) {
        TestCloud cloud = rowCloud();
        const int id = openCloud(cloud, std::string("paint-") + c.name + ".qrn");
        const auto file = dir.file(std::string("paint-") + c.name + ".qrn");
        const std::vector<uint8_t> before = readBytes(file);
        const uint8_t tint[3] = {40, 50, 60};
        // Density and blend apply only to the tint. The luminance cases pass `value` with a flag
        // that picks brightness (mode 1) over contrast.
        if (c.mode == 0)
            activateColourProcess(tint, c.density, c.blend);
        else
            activateLuminanceProcess(c.value, c.mode == 1);
        // For blend 50 at point 3 (r = 13, b = 203): r = 40 / 2 + 13 / 2 = 26 and b = 60 / 2 + 203
        // / 2 = 131. For brightness 40, r rises by 20 from 13 to 33.
        selectRow({3});  // paints point 3 only, and disarms the painter
        selectRow({4});  // selects point 4
        const std::vector<uint8_t> after = readBytes(file);
        const auto old = rawRecords(before, rawNodes(before)[0]);
        const auto now = rawRecords(after, rawNodes(after)[0]);
        EXPECT_TRUE(c.check(old[3], now[3])) << c.name << ": " << int(now[3].r) << " " << int(now[3].g) << " "
                                             << int(now[3].b);
        // Every other record must be byte-identical, including point 4, which is selected but not
        // painted.
        for (size_t k = 0; k < now.size(); ++k)
            if (k != 3) {
                EXPECT_EQ(std::memcmp(&now[k], &old[k], sizeof(RawRecord)), 0) << c.name << " " << k;
            }
        EXPECT_EQ(now[3].i, old[3].i);
        EXPECT_EQ(now[3].c, old[3].c);
        // Only point 4 counts, so the selection that painted point 3 did not stay selected.
        EXPECT_EQ(getSelectedPointsCount(), 1) << c.name;
        clearSelectedPoints();
        closePointCloud(id);
    }
}

TEST_F(Edits, DensityPaintsEveryHundredthPoint)
{
    // Density 100 paints all 300 points. Density 0 still paints every hundredth point, which gives
    // 3 of 300.
    struct Case { int density; int points; int painted; } cases[] = {{100, 300, 300}, {0, 300, 3}};
    for (const Case& c : cases) {
        TestCloud cloud = rowCloud(c.points);
        const int id = openCloud(cloud, "density.qrn");
        const uint8_t tint[3] = {1, 2, 3};
        activateColourProcess(tint, c.density, 100);
        selectAllPoints();
        const std::vector<uint8_t> after = readBytes(dir.file("density.qrn"));
        int painted = 0;
        for (const RawRecord& r : rawRecords(after, rawNodes(after)[0])) painted += r.r == 1 && r.g == 2 && r.b == 3;
        EXPECT_EQ(painted, c.painted) << c.density;
        closePointCloud(id);
        // Leaves only a no-op painter armed, then uses it up with a zero-radius sphere, so no tint
        // carries into the next case.
        activateLuminanceProcess(0, true);  // armed with a no-op, used up below
        const double none[4] = {0, 0, 0, 0};
        selectPointsByVolume(none, 4, false, false);
    }
}

TEST_F(Edits, NeutralGradeChangesOnlyByWhiteBalance)
{
    TestCloud cloud = rowCloud();
    const int id = openCloud(cloud);
    const std::vector<uint8_t> before = bytes();
    // Colour mode other than 1: the line is printed and nothing changes.
    colourMode(id, 0);
    // The fourth argument of colourMode selects colour mode 0 here, so the bake must leave every
    // byte as it was.
    bakeColours(id, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0.5, 1, 0, 66, false);
    EXPECT_EQ(bytes(), before);
    colourMode(id, 1);
    bakeColours(id, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0.5, 1, 0, 66, false);
    const std::vector<uint8_t> after = bytes();
    // This is the blue factor the bake uses at value 66: ln(66 − 10) · 138.5… − 305.0…, divided by
    // 255, about 0.9903.
    const double wB = (std::log(56.0) * 138.5177312231 - 305.0447927307) / 255;
    ASSERT_NEAR(wB, 0.99, 0.005);
    const auto old = rawRecords(before, rawNodes(before)[0]);
    const auto now = rawRecords(after, rawNodes(after)[0]);
    for (size_t k = 0; k < now.size(); ++k) {
        EXPECT_EQ(now[k].r, old[k].r) << k;
        EXPECT_EQ(now[k].g, old[k].g) << k;
        // Only blue is divided by the factor and clamped to 1. For example, old b = 200 gives 200
        // / 255 / 0.9903 · 255 ≈ 201.95, which rounds to 202.
        EXPECT_EQ(now[k].b, std::lround(std::min(old[k].b / 255.0 / wB, 1.0) * 255)) << k;
        EXPECT_EQ(now[k].i, old[k].i);
        EXPECT_EQ(now[k].c, old[k].c);
        EXPECT_TRUE(now[k].samePlace(old[k]));
    }
    // Below 1900 K blue has no white-balance factor: it saturates where lit.
    bakeColours(id, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0.5, 1, 0, 10, false);
    for (const RawRecord& r : rawRecords(bytes(), rawNodes(bytes())[0])) EXPECT_EQ(r.b, 255);
}

TEST_F(Edits, ReadOnlyCloudChangesInMemoryOnly)
{
    TestCloud cloud = rowCloud();
    const int first = openCloud(cloud);
    // The second opening of the same path is the one that stays enabled. It keeps its edits in
    // memory, as the unchanged bytes show.
    const int second = loadPointCloudFile(path().wstring().c_str());
    ASSERT_GE(second, 0);
    setEnabled(first, false);
    const std::vector<uint8_t> before = bytes();
    selectRow({2});
    ASSERT_EQ(getSelectedPointsCount(), 1);
    setLasValueOnSelectedPoints(7);
    EXPECT_EQ(bytes(), before);
    std::vector<double> pos(30);
    std::vector<uint8_t> attr(50);
    ASSERT_EQ(getNodePoints(pos.data(), attr.data(), second, 0, false), 10);
    // Byte 4 of each five-byte attribute group is the class, and point 2 now reads 7.
    EXPECT_EQ(attr[5 * 2 + 4], 7);  // the cloud sees its own edit
    deleteSelectedPoints();           // not writable: not deleted
    EXPECT_EQ(getNodePointCount(second, 0), 10);
}

TEST_F(Edits, AJournalLeftByACrashRollsTheFileBackWhenItOpens)
{
    TestCloud cloud = rowCloud();
    const auto file = dir.file("crashed.qrn");
    writeFile(file, encodeQrn(cloud));
    const std::vector<uint8_t> original = readBytes(file);
    const uint64_t at = rawNodes(original)[0].dataOffset;
    {
        // An edit that journals a node and overwrites part of it, then stops
        // as a crash would: the journal is never retired.
        auto source = std::make_shared<tarnix::FileMemoryMap>();
        source->open(file.wstring(), true, original.size());
        tarnix::EditJournal* journal = tarnix::EditJournal::acquire(file.string(), source);
        // Journals the first 170 bytes of the node's records, then overwrites half of them with
        // 0xEE. The flush makes the damage reach the file before the journal is abandoned.
        const tarnix::EditJournal::Range range{at, 170};
        ASSERT_TRUE(journal->save(&range, 1));
        const std::vector<uint8_t> junk(85, 0xEE);
        source->write(junk.data(), static_cast<int64_t>(at), 85);
        source->flush();
    }
    // A torn entry after the complete one is ignored.
    {
        std::ofstream out(dir.file("crashed.qrn-journal"), std::ios::binary | std::ios::app);
        // These 20 bytes do not form a whole entry, so replay must stop after the complete one.
        const char torn[20] = {'J', 'R', 'N', 'L', 1, 0, 0, 0, 5, 0};
        out.write(torn, sizeof torn);
    }
    EXPECT_NE(readBytes(file), original);
    // Opening replays the complete entry, which restores the original bytes exactly, then deletes
    // the journal.
    const int id = loadPointCloudFile(file.wstring().c_str());
    ASSERT_GE(id, 0);
    EXPECT_EQ(readBytes(file), original);
    EXPECT_FALSE(std::filesystem::exists(dir.file("crashed.qrn-journal")));
    // A second opening of the same path leaves a journal to the first.
    {
        std::ofstream out(dir.file("crashed.qrn-journal"), std::ios::binary);
        out << "not a journal";
    }
    // The second load neither replays nor removes the foreign journal. The test removes it by hand
    // afterwards.
    const int second = loadPointCloudFile(file.wstring().c_str());
    ASSERT_GE(second, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.file("crashed.qrn-journal")));
    std::filesystem::remove(dir.file("crashed.qrn-journal"));
}

TEST_F(Edits, SplatPointsAreReadBackWithTheirAttributeBlocksAndPaintedAsColourFloats)
{
    TestCloud cloud = rowCloud(6);
    // Version 21 stores 56 floats per point. Float 0 is a colour channel, float 3 is opacity and
    // float 10 is the rotation's w.
    cloud.version = 21;
    for (size_t i = 0; i < cloud.nodes[0].points.size(); ++i) {
        auto& splat = cloud.nodes[0].points[i].splat;
        for (int k = 0; k < 56; ++k) splat[k] = 0.0f;
        splat[0] = 0.5f;                       // colour
        splat[1] = -0.25f;
        splat[2] = static_cast<float>(i) / 10;
        splat[3] = 1.0f;                       // opacity
        splat[10] = 1.0f;                      // rotation w
    }
    const int id = openCloud(cloud, "splat.qrn");
    ASSERT_GE(id, 0);
    selectAllPoints();
    ASSERT_EQ(getSelectedPointsCount(), 6);
    std::vector<double> positions(18);
    std::vector<uint8_t> attributes(30);
    std::vector<float> extended(6 * 56, -9.0f);
    getSelectedPoints(positions.data(), attributes.data(), extended.data(), 0, 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_DOUBLE_EQ(positions[3 * i], i + 0.5);
        EXPECT_NEAR(extended[56 * i + 0], 0.5f, 1e-6);
        EXPECT_NEAR(extended[56 * i + 2], i / 10.0f, 1e-6);
        EXPECT_NEAR(extended[56 * i + 3], 1.0f, 1e-6);
        // The colour byte is (f · 0.15 + 0.5) · 255. For f = 0.5 that is 146.625, which rounds to
        // 147.
        EXPECT_EQ(attributes[5 * i], std::lround(0.5 * 38.25 + 127.5));
    }
    // Classification leaves splat nodes alone; a tint paints the colour
    // floats through the byte encoding.
    const std::vector<uint8_t> before = readBytes(dir.file("splat.qrn"));
    setLasValueOnSelectedPoints(5);
    // Classification skips splat nodes entirely, so the file is unchanged.
    EXPECT_EQ(readBytes(dir.file("splat.qrn")), before);
    const uint8_t tint[3] = {255, 0, 51};
    activateColourProcess(tint, 100, 100);
    const double box[15] = {2.5, 1, 1, 1, 0, 0, 0.25, 0, 1, 0, 0.25, 0, 0, 1, 0.25};
    selectPointsByVolume(box, 15, false, false);
    getSelectedPoints(positions.data(), attributes.data(), extended.data(), 0, 6);
    // Painting stores the inverse of that encoding: byte 255 gives (1 − 0.5) / 0.15 ≈ 3.333 in the
    // first colour float of point 2.
    EXPECT_NEAR(extended[56 * 2 + 0], (255 / 255.0 - 0.5) / 0.15, 1e-5);
    EXPECT_NEAR(extended[56 * 2 + 1], (0 / 255.0 - 0.5) / 0.15, 1e-5);
    EXPECT_NEAR(extended[56 * 2 + 2], (51 / 255.0 - 0.5) / 0.15, 1e-5);
    EXPECT_NEAR(extended[56 * 1 + 0], 0.5f, 1e-6);  // other splats unchanged
    EXPECT_NEAR(extended[56 * 2 + 3], 1.0f, 1e-6);  // opacity kept
}
