// The builder's parts on their own: the tree's insertion and splitting, the
// scratch and output files, the thinning grid, the leaf filters and the
// node encoder's failure path.
#include "QrnWriter.h"
#include "build/LeafFilter.h"
#include "build/NodeEncoder.h"
#include "build/QRNDisk.h"
#include "build/QRNSparseGrid.h"
#include "build/QRNTreeDataNode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <thread>
#include <fstream>

using namespace tarnix::build;

namespace {

// The fixture owns a temp folder, a BuildContext and a root node. start must run before insert,
// visit or storedPoints, since they all go through root.
class Tree : public ::testing::Test {
protected:
    // A build over `bounds` (widened by 0.01 as the builder does).
    void start(const double bounds[6], int mode = 30, uint64_t fileSize = 1 << 20)
    {
        context.format.mode = mode;
        // Each scratch slot is sized for one full node: the mode's record length times
        // kNodePoints.
        context.disk = std::make_unique<QRNDisk>(dir.file("tree.qrn").string(), fileSize,
                                                 static_cast<uint64_t>(context.format.recordLength()) * kNodePoints);
        double box[6];
        for (int a = 0; a < 3; ++a) {
            box[a] = bounds[a] - 0.01;
            box[a + 3] = bounds[a + 3] + 0.01;
        }
        root = std::make_unique<QRNTreeDataNode>(box, 0, true, context.format.attributeBytes());
        // For bounds 0 to 100 the widened root is 100.02 long, giving 25.005. A root shorter than
        // 4 gives the floor of 1.
        context.leafThreshold = std::max(1.0, root->longest * 0.25);
    }
    bool insert(double x, double y, double z)
    {
        const uint8_t attributes[5] = {1, 2, 3, 4, 5};
        return root->insert(context, x, y, z, attributes);
    }
    // Walks depth first in pre-order from the root when no node is given, and skips empty child
    // slots.
    void visit(const std::function<void(const QRNTreeDataNode&)>& f, const QRNTreeDataNode* n = nullptr)
    {
        if (!n) n = root.get();
        f(*n);
        for (const auto& c : n->children)
            if (c) visit(f, c.get());
    }
    uint64_t storedPoints()
    {
        uint64_t total = 0;
        // Every node's count is summed, so points anywhere in the tree are included.
        visit([&](const QRNTreeDataNode& n) { total += n.count; });
        return total;
    }

    qrntest::TempDir dir;
    BuildContext context;
    std::unique_ptr<QRNTreeDataNode> root;
};

} // namespace

TEST_F(Tree, BoxesOfAQuarterOfTheRootNeverHoldPoints)
{
    const double bounds[6] = {0, 0, 0, 100, 100, 100};
    start(bounds);
    EXPECT_NEAR(context.leafThreshold, 25.005, 1e-9);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0, 100);
    for (int i = 0; i < 20000; ++i) ASSERT_TRUE(insert(u(rng), u(rng), u(rng)));
    EXPECT_EQ(storedPoints(), 20000u);
    visit([&](const QRNTreeDataNode& n) {
        // Nodes at least 25 long, which is just under the 25.005 threshold, must hold nothing. Any
        // node that holds points must be a leaf.
        if (n.longest >= 25) {
            EXPECT_EQ(n.count, 0u);
        }
        if (n.count > 0) {
            EXPECT_TRUE(n.isLeaf.load());
        }
    });
}

TEST_F(Tree, CornerPointsAndPointsOutside)
{
    const double bounds[6] = {0, 0, 0, 10, 10, 10};
    start(bounds);
    // The widened box includes its faces, so both of its corners are accepted.
    EXPECT_TRUE(insert(10.01, 10.01, 10.01));   // the root box's maximum corner
    EXPECT_TRUE(insert(-0.01, -0.01, -0.01));   // and its minimum
    // 10.02 lies past the 10.01 face and a NaN coordinate cannot be placed. Both inserts return
    // false and store nothing.
    EXPECT_FALSE(insert(10.02, 5, 5));          // 0.02 outside the bounds
    EXPECT_FALSE(insert(5, NAN, 5));
    EXPECT_EQ(storedPoints(), 2u);
}

TEST_F(Tree, AFullLeafSplitsAcrossItsLongestEdge)
{
    const double bounds[6] = {0, 0, 0, 0.5, 0.2, 0.3};  // root longest edge 0.52 < 1: the root is a leaf
    start(bounds);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 1);
    // This fills the root leaf to exactly kNodePoints without splitting it.
    for (uint32_t i = 0; i < kNodePoints; ++i) ASSERT_TRUE(insert(0.5 * u(rng), 0.2 * u(rng), 0.3 * u(rng)));
    EXPECT_TRUE(root->isLeaf.load());
    EXPECT_EQ(root->count, kNodePoints);
    // One point more overflows the leaf. The root splits at the midpoint of its x edge, 0.52 long
    // against 0.22 and 0.32, and hands all its points down to the two children.
    ASSERT_TRUE(insert(0.25, 0.1, 0.1));
    ASSERT_FALSE(root->isLeaf.load());
    EXPECT_EQ(root->count, 0u);
    const double mid = (root->box[0] + root->box[3]) / 2;
    EXPECT_EQ(root->children[0]->box[3], mid);
    EXPECT_EQ(root->children[1]->box[0], mid);
    // Only x is cut; the child keeps the root's y maximum.
    EXPECT_EQ(root->children[0]->box[4], root->box[4]);
    EXPECT_EQ(root->children[0]->count + root->children[1]->count, kNodePoints + 1);
}

TEST_F(Tree, IdenticalPointsShrinkTheLeafThenAreDropped)
{
    const double bounds[6] = {0, 0, 0, 0.5, 0.5, 0.5};
    start(bounds);
    int accepted = 0;
    // Every copy falls in the same place, so splitting never separates them. The leaf keeps
    // halving until its longest edge is at most kMinLeafEdge, and once that leaf is full, further
    // copies are refused.
    for (int i = 0; i < 40000; ++i) accepted += insert(0.123456, 0.234567, 0.345678);
    EXPECT_EQ(accepted, static_cast<int>(kNodePoints));
    EXPECT_EQ(storedPoints(), kNodePoints);
    int leavesWithPoints = 0;
    visit([&](const QRNTreeDataNode& n) {
        if (n.count == 0) return;
        ++leavesWithPoints;
        EXPECT_LE(n.longest, kMinLeafEdge);
    });
    EXPECT_EQ(leavesWithPoints, 1);
}

TEST_F(Tree, ParallelInsertsKeepEveryPoint)
{
    const double bounds[6] = {0, 0, 0, 10, 10, 10};
    start(bounds);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 rng(t);
            std::uniform_real_distribution<double> u(0, 10);
            // Four threads insert into the shared root at once, 4 × 50000 = 200000 points, and
            // none may be lost.
            for (int i = 0; i < 50000; ++i) insert(u(rng), u(rng), u(rng));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(storedPoints(), 200000u);
}

TEST_F(Tree, ScratchSlotsGrowBeyondTheFirstFile)
{
    // Each slot here is 1000 bytes.
    QRNDisk disk(dir.file("slots.qrn").string(), 4096, 1000);
    const uint64_t first = disk.slotCapacity();
    std::vector<QRNDisk::Slot> slots;
    // Taking 40 slots more than the first file holds forces growth; indices still run 0, 1, 2 and
    // so on.
    for (uint64_t i = 0; i < first + 40; ++i) {
        slots.push_back(disk.takeSlot());
        ASSERT_EQ(slots.back().index, static_cast<int64_t>(i));
        std::memset(slots.back().data, static_cast<int>(i & 0xFF), 1000);  // every byte writable
    }
    EXPECT_GT(disk.slotCapacity(), first + 39);
    // Bytes written before the growth still read back through the pointers taken then.
    for (uint64_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i].data[999], static_cast<uint8_t>(i & 0xFF));
    disk.releaseSlot(3);
    disk.releaseSlot(1);
    // Released slots are handed out again lowest index first, before any new one.
    EXPECT_EQ(disk.takeSlot().index, 1);
    EXPECT_EQ(disk.takeSlot().index, 3);
    // discard removes both files, and afterwards no slot can be taken (index -1).
    disk.discard();
    EXPECT_FALSE(std::filesystem::exists(disk.scratchPath()));
    EXPECT_FALSE(std::filesystem::exists(disk.outputPath()));
    EXPECT_EQ(disk.takeSlot().index, -1);
}

TEST_F(Tree, OutputGrowsAndIsCutToItsLastBlock)
{
    const auto path = dir.file("grow.qrn");
    QRNDisk disk(path.string(), 4096, 1000);
    // One node's 17-byte table entry is reserved after the 124-byte header, so the first block
    // lands at 141.
    disk.reserveHierarchy(1);
    std::vector<uint8_t> block(3000);
    std::vector<uint64_t> offsets;
    for (int i = 0; i < 10; ++i) {
        std::fill(block.begin(), block.end(), static_cast<uint8_t>(i + 1));
        offsets.push_back(disk.append(block.data(), block.size()));
        // Blocks are appended back to back: block i starts at 141 + 3000 i.
        ASSERT_EQ(offsets.back(), 141u + 3000u * i);
    }
    EXPECT_GE(disk.outputCapacity(), 141u + 30000u);
    const uint8_t header[124] = {7};
    std::vector<QRNDisk::BlockMove> inPlace;
    // Each move names the same source and destination, so every block stays where it was written.
    for (uint64_t offset : offsets) inPlace.push_back({offset, offset, 3000});
    // After finalise only the final file remains: the header comes first and the table follows at
    // byte 124.
    ASSERT_TRUE(disk.finalise(header, std::vector<uint8_t>(17, 9), inPlace));
    EXPECT_FALSE(std::filesystem::exists(disk.outputPath()));
    EXPECT_FALSE(std::filesystem::exists(disk.scratchPath()));
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 141u + 30000u);
    EXPECT_EQ(bytes[0], 7);
    EXPECT_EQ(bytes[124], 9);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(bytes[offsets[i] + 2999], i + 1);
}

// Blocks finish in whatever order the compile threads reach them; the file
// holds them in the order given, packed after the table. A layout that does
// not hold together fails and leaves nothing behind.
TEST_F(Tree, BlocksAreStoredInTheGivenOrder)
{
    const auto path = dir.file("ordered.qrn");
    const uint8_t header[124] = {7};
    {
        QRNDisk disk(path.string(), 4096, 1000);
        disk.reserveHierarchy(3);  // one node more than the table will hold
        std::vector<uint64_t> offsets;
        for (uint8_t i = 1; i <= 3; ++i) {
            const std::vector<uint8_t> block(100u * i, i);
            offsets.push_back(disk.append(block.data(), block.size()));
        }
        // The table holds two 17-byte entries after the header, so block data starts at 158 and
        // the moves must pack against it and against each other.
        const uint64_t table = 124 + 2 * 17;
        // Block 3 first, then block 1; block 2 belonged to a node that went away.
        ASSERT_TRUE(disk.finalise(header, std::vector<uint8_t>(34, 9),
                                  {{offsets[2], table, 300}, {offsets[0], table + 300, 100}}));
        EXPECT_FALSE(std::filesystem::exists(path.string() + ".ordered"));
        EXPECT_FALSE(std::filesystem::exists(disk.outputPath()));
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file is the header, the table, then 300 and 100 bytes of block data; block 2 is left
    // out.
    ASSERT_EQ(bytes.size(), 124u + 34u + 400u);
    // Block 3 fills bytes 158 to 457 and block 1 fills bytes 458 to 557.
    EXPECT_EQ(bytes[158], 3);
    EXPECT_EQ(bytes[457], 3);
    EXPECT_EQ(bytes[458], 1);
    EXPECT_EQ(bytes[557], 1);

    QRNDisk bad(dir.file("bad.qrn").string(), 4096, 1000);
    bad.reserveHierarchy(1);
    const std::vector<uint8_t> block(50, 1);
    const uint64_t at = bad.append(block.data(), block.size());
    EXPECT_FALSE(bad.finalise(header, std::vector<uint8_t>(17, 9), {{at, 124 + 17 + 1, 50}}));  // a gap
    // The failure is reported through error(), whose text names the back-to-back rule.
    EXPECT_NE(bad.error().find("back to back"), std::string::npos);
    // A failed finalise leaves neither the final file nor the output or scratch files behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad.qrn")));
    EXPECT_FALSE(std::filesystem::exists(bad.outputPath()));
    EXPECT_FALSE(std::filesystem::exists(bad.scratchPath()));
}

TEST_F(Tree, MissingFolderFailsCreation)
{
    // Construction throws runtime_error when the file's folder does not exist.
    EXPECT_THROW(QRNDisk(dir.file("no/such/folder/x.qrn").string(), 4096, 1000), std::runtime_error);
}

TEST(SparseGrid, OneTakerPerCellWhetherDenseOrHashed)
{
    struct Case {
        double box[6];
        bool dense;
    };
    const Case cases[] = {
        {{0, 0, 0, 10, 10, 10}, true},
        {{0, 0, 0, 1000, 1000, 0.001}, false},
    };
    for (const Case& c : cases) {
        const double dx = c.box[3] - c.box[0], dy = c.box[4] - c.box[1], dz = c.box[5] - c.box[2];
        // The cell edge is the cube root of the box volume over 75, each edge counted as at least
        // 0.001. A 10-wide cube gives 10/75 ≈ 0.133, 75 cells per axis. The flat 1000 × 1000 ×
        // 0.001 box also gives cbrt(1000)/75 ≈ 0.133, but 7500 × 7500 cells in one layer, and that
        // grid is not dense.
        const double cell = std::cbrt(std::max(dx, 0.001) * std::max(dy, 0.001) * std::max(dz, 0.001)) / 75;
        QRNSparseGrid grid(c.box, cell, 1000);
        EXPECT_EQ(grid.dense(), c.dense);
        const double nx = std::ceil(dx / cell), ny = std::ceil(dy / cell);
        std::set<double> taken;
        std::mt19937 rng(9);
        std::uniform_real_distribution<double> u(0, 1);
        for (int i = 0; i < 20000; ++i) {
            const double p[3] = {c.box[0] + dx * u(rng), c.box[1] + dy * u(rng), c.box[2] + dz * u(rng)};
            // The expected linear cell index is x + (y + z·ny)·nx. A std::set insert reports
            // whether the cell is new, and add must agree with it for every point.
            const double index = std::trunc((p[0] - c.box[0]) / cell) +
                                 (std::trunc((p[1] - c.box[1]) / cell) + std::trunc((p[2] - c.box[2]) / cell) * ny) * nx;
            EXPECT_EQ(grid.add(p[0], p[1], p[2]), taken.insert(index).second);
        }
        // A point outside the box is refused.
        EXPECT_FALSE(grid.add(c.box[0] - 1, c.box[1], c.box[2]));
    }
}

TEST(LeafFilters, SpacingAndOutliers)
{
    auto listOf = [](const std::vector<std::array<double, 3>>& xyz) {
        // Each point carries 5 attribute bytes; grow(1, x, a) appends one point and hands back
        // pointers to its position and attributes.
        PointList list(5);
        for (const auto& p : xyz) {
            double* x;
            uint8_t* a;
            list.grow(1, x, a);
            std::copy(p.begin(), p.end(), x);
            std::memset(a, 0, 5);
        }
        return list;
    };
    PointList spaced = listOf({{0.2, 0, 0}, {0, 0, 0}, {0.05, 0, 0}, {0.05, 0.5, 0}});
    filterBySpacing(spaced, 0.1);
    ASSERT_EQ(spaced.size(), 3u);  // (0.05, 0, 0) is within 0.1 of (0, 0, 0)
    for (size_t i = 0; i < spaced.size(); ++i)
        EXPECT_FALSE(spaced.position(i)[0] == 0.05 && spaced.position(i)[1] == 0);

    std::vector<std::array<double, 3>> cluster;
    // Thirty points 0.01 apart span 0.29, so each has 29 neighbours within 1.0 and stays. The
    // point at (50, 50, 50) has none and is removed.
    for (int i = 0; i < 30; ++i) cluster.push_back({0.01 * i, 0, 0});
    cluster.push_back({50, 50, 50});
    PointList withOutlier = listOf(cluster);
    filterOutliers(withOutlier, 1.0);
    EXPECT_EQ(withOutlier.size(), 30u);
    PointList sparse = listOf(std::vector<std::array<double, 3>>(cluster.begin(), cluster.begin() + 20));
    filterOutliers(sparse, 1.0);
    EXPECT_EQ(sparse.size(), 0u);  // 19 neighbours each: fewer than 26
}

TEST(NodeEncoding, CompressionFailureIsReported)
{
    BuildFormat format{30};
    PointList points(5);
    double* xyz;
    uint8_t* a;
    points.grow(1, xyz, a);
    xyz[0] = xyz[1] = xyz[2] = 0.5;
    std::memset(a, 0, 5);
    const double boxMin[3] = {0, 0, 0};
    std::vector<uint8_t> block;
    uint32_t kept = 0;
    std::string error;
    // Compression is forced to fail, so encode returns false and fills error. The switch is turned
    // back off so the second encode runs normally.
    NodeEncoder::failCompressionForTesting(true);
    EXPECT_FALSE(NodeEncoder::forThread().encode(format, boxMin, 1000, points, block, kept, error));
    NodeEncoder::failCompressionForTesting(false);
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(NodeEncoder::forThread().encode(format, boxMin, 1000, points, block, kept, error));
    // kept reports the single input point as kept.
    EXPECT_EQ(kept, 1u);
}
