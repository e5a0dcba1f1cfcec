// Opening QRN containers: header checks, node tables of every record layout,
// tree shape and node boxes.
#include "EngineTest.h"
#include "QrnWriter.h"
#include "format/FileMemoryMap.h"
#include "format/QRN.h"

#include <cmath>
#include <cstring>

using namespace qrntest;

namespace {

std::shared_ptr<tarnix::QRN> openContainer(const std::filesystem::path& path)
{
    auto file = std::make_shared<tarnix::FileMemoryMap>();
    file->open(path.wstring(), false, std::filesystem::file_size(path));
    return std::make_shared<tarnix::QRN>(file);
}

TestCloud oneNode(int version)
{
    TestCloud cloud;
    cloud.version = version;
    TestNode node;
    node.points.resize(3);
    cloud.nodes.push_back(node);
    return cloud;
}

class Container : public EngineTest {};

} // namespace

TEST_F(Container, HeaderChecks)
{
    struct Case {
        const char* what;
        std::function<void(TestCloud&)> change;
        bool valid;
    } cases[] = {
        {"plain", [](TestCloud&) {}, true},
        {"legacy magic 1", [](TestCloud& c) { c.magic = 1; }, true},
        {"bad magic", [](TestCloud& c) { c.magic = 2; }, false},
        {"version 19", [](TestCloud& c) { c.version = 19; }, false},
        {"min x equals max x", [](TestCloud& c) { c.box[3] = c.box[0]; }, false},
        {"NaN box", [](TestCloud& c) { c.box[4] = std::nan(""); }, false},
        {"infinite box", [](TestCloud& c) { c.box[5] = INFINITY; }, false},
        {"no points", [](TestCloud& c) { c.pointCountOverride = 0; }, false},
        {"no nodes", [](TestCloud& c) { c.nodeCountOverride = 0; }, false},
        {"negative node count", [](TestCloud& c) { c.nodeCountOverride = -5; }, false},
    };
    for (auto& c : cases) {
        TestCloud cloud = oneNode(20);
        if (c.what == std::string("version 19")) {
            // Encode as 20, then patch the version so the blocks exist.
            auto bytes = encodeQrn(cloud);
            const int32_t v = 19;
            std::memcpy(bytes.data() + 4, &v, 4);
            EXPECT_EQ(openBytes(bytes) >= 0, c.valid) << c.what;
        } else {
            c.change(cloud);
            EXPECT_EQ(openCloud(cloud) >= 0, c.valid) << c.what;
        }
        reset();
    }
}

TEST_F(Container, ShortFiles)
{
    TestCloud cloud = oneNode(20);
    auto bytes = encodeQrn(cloud);
    // 123 bytes: refused before the registry is touched.
    EXPECT_EQ(openBytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 123)), -1);
    EXPECT_EQ(getNodeCount(0), 0);
    // 124 bytes: the header alone, whose node table is missing.
    EXPECT_EQ(openBytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 124)), -1);
    // The header and most of a 17-byte record.
    EXPECT_EQ(openBytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 124 + 16)), -1);
    // The whole table, node data cut: the container opens.
    EXPECT_EQ(openBytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 124 + 17)), 0);
}

TEST_F(Container, ChildFlagsBeyondNodeCountAreInvalid)
{
    TestCloud cloud = oneNode(30);
    cloud.nodes[0].childFlags = 3;  // two children that the table does not hold
    auto bytes = encodeQrn(cloud);
    // Give the file room for those records so only the tree is wrong.
    bytes.resize(bytes.size() + 64, 0);
    EXPECT_EQ(openBytes(bytes), -1);

    TestCloud fewer = makeCloud(20, 2, 1);
    fewer.nodeCountOverride = 3;  // the tree has 7
    EXPECT_EQ(openCloud(fewer), -1);
}

TEST_F(Container, NodesTheFlagsDoNotReachAreLeftOut)
{
    // A header that declares more nodes than the child flags reach opens
    // with the nodes they reach, however large its count and however short
    // the file is for that count.
    for (const int32_t declared : {4, 1000000, INT32_MAX}) {
        SCOPED_TRACE(declared);
        TestCloud more = makeCloud(20, 1, 2);  // 3 nodes
        more.nodeCountOverride = declared;
        const int id = openCloud(more);
        ASSERT_GE(id, 0);
        EXPECT_EQ(getNodeCount(id), 3);
        EXPECT_EQ(getPointCount(id), 6);
        std::vector<uint8_t> tree(3 * 3);
        getTreeStructure(id, tree.data());
        EXPECT_EQ(tree[0], more.nodes[0].childFlags);
        std::vector<double> xyz(3 * 2);
        std::vector<uint8_t> attributes(5 * 2);
        EXPECT_EQ(getNodePoints(xyz.data(), attributes.data(), id, 2, false), 2);
        closePointCloud(id);
    }
    // The file ends inside the records of nodes the flags reach: refused.
    TestCloud cut = makeCloud(20, 1, 2);
    auto bytes = encodeQrn(cut);
    bytes.resize(124 + 2 * 17 + 5);
    EXPECT_EQ(openBytes(bytes), -1);
}

TEST_F(Container, DeepChainsAreRefusedWithoutRecursion)
{
    TestCloud cloud;
    cloud.version = 20;
    cloud.box[3] = cloud.box[4] = cloud.box[5] = 1e6;
    for (int i = 0; i < 2000; ++i) {
        TestNode n;
        n.childFlags = i + 1 < 2000 ? 1 : 0;
        cloud.nodes.push_back(n);
    }
    cloud.nodes[0].points.resize(1);
    EXPECT_EQ(openCloud(cloud), -1);
}

TEST_F(Container, TreeShapeAndBoxes)
{
    TestCloud cloud;
    cloud.version = 20;
    const double box[6] = {0, 0, 0, 8, 4, 2};
    std::copy(box, box + 6, cloud.box);
    TestNode root, upper, lowerOfUpper;
    root.childFlags = 2 | 4;          // upper child only, split on x
    upper.childFlags = 1 | 4 | 8;     // lower child; bits 2 and 3 both set: x
    lowerOfUpper.childFlags = 8;      // a leaf keeps its axis bit
    root.points.resize(1);
    cloud.nodes = {root, upper, lowerOfUpper};
    const auto path = dir.file("shape.qrn");
    writeFile(path, encodeQrn(cloud));
    auto qrn = openContainer(path);
    ASSERT_TRUE(qrn->valid);
    ASSERT_EQ(qrn->nodes.size(), 3u);
    const tarnix::QRNNode& r = *qrn->root;
    ASSERT_EQ(r.childCount, 1);
    EXPECT_EQ(r.children[0]->index, 1u);
    EXPECT_DOUBLE_EQ(r.children[0]->bounds[0], 4.0);  // upper half on x
    EXPECT_DOUBLE_EQ(r.children[0]->bounds[3], 8.0);
    const tarnix::QRNNode& c = *r.children[0];
    ASSERT_EQ(c.childCount, 1);
    EXPECT_DOUBLE_EQ(c.children[0]->bounds[0], 4.0);  // lower half of [4, 8] on x
    EXPECT_DOUBLE_EQ(c.children[0]->bounds[3], 6.0);
    EXPECT_EQ(qrn->nodes[2], c.children[0]);
    for (auto* n : qrn->nodes) EXPECT_DOUBLE_EQ(n->origin[0], 0.0);
    EXPECT_FLOAT_EQ(r.radius, static_cast<float>(0.5 * std::sqrt(64.0 + 16.0 + 4.0)));
    EXPECT_FLOAT_EQ(r.quantStep, static_cast<float>(8.0 / 65535.0));
}

TEST_F(Container, RecordLayoutsOfEveryVersion)
{
    for (int version : {17, 18, 20, 21, 30, 31, 200}) {
        TestCloud cloud = makeCloud(version, 2, 5);
        cloud.nodes[3].points.resize(2);
        const auto path = dir.file("layout.qrn");
        writeFile(path, encodeQrn(cloud));
        auto qrn = openContainer(path);
        ASSERT_TRUE(qrn->valid) << version;
        ASSERT_EQ(qrn->nodes.size(), cloud.nodes.size());
        for (size_t i = 0; i < cloud.nodes.size(); ++i) {
            const tarnix::QRNNode& n = *qrn->nodes[i];
            EXPECT_EQ(n.index, i);
            EXPECT_EQ(n.childFlags, cloud.nodes[i].childFlags);
            EXPECT_EQ(n.pointCount, cloud.nodes[i].points.size()) << version;
            EXPECT_EQ(n.storedCount, cloud.nodes[i].points.size()) << version;
            EXPECT_EQ(n.dataOffset, cloud.nodes[i].dataOffset) << version;
            EXPECT_EQ(n.isSplat, version == 21 || version == 31 || version == 200);
            EXPECT_EQ(n.recordSize, version == 17 ? 14 : (version == 18 || version == 200) ? 21 : 17);
            if (version == 18 || version == 30 || version == 31 || version == 200) {
                EXPECT_EQ(n.dataSize, cloud.nodes[i].dataSize);
            }
            for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(n.bounds[k], cloud.nodes[i].box[k]);
        }
    }
}

TEST_F(Container, PositionScale)
{
    struct Case {
        int version;
        double edge;
        uint32_t step;
        double scale;
    } cases[] = {
        {20, 2000, 0, 1000.0},
        {20, 4000, 0, 2097151.0 / 4000},
        {31, 100, 0, 10000.0},         // splat cap
        {31, 400, 0, 2097151.0 / 400},
        {18, 2000, 10, 0.001},         // from the record's step
        {200, 2000, 25, 0.0025},
    };
    for (const auto& c : cases) {
        TestCloud cloud = oneNode(c.version);
        cloud.box[3] = c.edge;
        cloud.box[4] = cloud.box[5] = 10;
        cloud.nodes[0].step = c.step;
        const auto path = dir.file("scale.qrn");
        writeFile(path, encodeQrn(cloud));
        auto qrn = openContainer(path);
        ASSERT_TRUE(qrn->valid);
        EXPECT_DOUBLE_EQ(qrn->root->positionScale, c.scale) << c.version << " " << c.edge;
    }
}

TEST_F(Container, TableBufferIsSizedForTheWidestRecord)
{
    // 17-byte records, but the header-and-table buffer covers 21 bytes per
    // node, clamped to the file.
    TestCloud cloud = makeCloud(20, 1, 4);
    const auto path = dir.file("table.qrn");
    const auto bytes = encodeQrn(cloud);
    writeFile(path, bytes);
    auto file = std::make_shared<tarnix::FileMemoryMap>();
    file->open(path.wstring(), false, bytes.size());
    tarnix::QRNHeader header;
    ASSERT_TRUE(file->readHeader(header));
    EXPECT_EQ(file->headerTableLength(), std::min<uint64_t>(124 + 21 * 3, bytes.size()));
    EXPECT_EQ(0, std::memcmp(file->headerTable(), bytes.data(), file->headerTableLength()));
}
