// Classification by distance from a mesh, checked against the class bytes
// of the file, and its abort from a second thread.
#include "EditFixtures.h"
#include "RawFile.h"

#include <chrono>
#include <thread>

using namespace qrntest;

namespace {

const double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// In the plane z = 1 over 0 .. 20 in x and y.
const std::vector<double> kTriangle = {0, 0, 1, 20, 0, 1, 0, 20, 1};

// One node with the points of `spots`, each of class 3.
TestCloud spotCloud(const std::vector<std::array<double, 3>>& spots)
{
    TestCloud cloud;
    cloud.version = 20;
    for (int k = 0; k < 3; ++k) {
        cloud.box[k] = 0;
        cloud.box[k + 3] = 64;
    }
    TestNode node;
    node.childFlags = 4;
    for (const auto& s : spots) {
        TestPoint p;
        p.x = s[0];
        p.y = s[1];
        p.z = s[2];
        p.c = 3;
        node.points.push_back(p);
    }
    cloud.nodes.push_back(node);
    return cloud;
}

class DistanceClasses : public EngineTest {
protected:
    std::vector<int> classes() const
    {
        const auto f = readBytes(dir.file("cloud.qrn"));
        std::vector<int> out;
        for (const RawRecord& r : rawRecords(f, rawNodes(f)[0])) out.push_back(r.c);
        return out;
    }
};

} // namespace

TEST_F(DistanceClasses, ClassIsTheDistanceFromThePlaneInFifteenths)
{
    struct Spot {
        const char* name;
        std::array<double, 3> p;
        int expected;
    } spots[] = {
        {"0.5 above the plane", {2, 2, 1.5}, 7},
        {"0.5 below the plane", {2, 2, 0.5}, 7},
        {"on the plane", {3, 3, 1}, 0},
        {"0.25 above", {4, 4, 1.25}, 3},
        {"beyond the triangle's edges", {30, 30, 1.5}, 3},
        {"beyond the distance", {2, 2, 2.5}, 3},
    };
    std::vector<std::array<double, 3>> positions;
    for (const Spot& s : spots) positions.push_back(s.p);
    TestCloud cloud = spotCloud(positions);
    ASSERT_GE(openCloud(cloud), 0);

    // A triangle without area changes nothing.
    const std::vector<double> degenerate = {0, 0, 1, 1, 1, 1, 2, 2, 1};
    classifyPointsByDistance(degenerate.data(), 1, kIdentity, 1.0);
    for (int c : classes()) EXPECT_EQ(c, 3);

    classifyPointsByDistance(kTriangle.data(), 1, kIdentity, 1.0);
    const std::vector<int> now = classes();
    ASSERT_EQ(now.size(), std::size(spots));
    for (size_t k = 0; k < now.size(); ++k) EXPECT_EQ(now[k], spots[k].expected) << spots[k].name;
}

TEST_F(DistanceClasses, AbortFromAnotherThreadStopsBeforeTheNextTriangle)
{
    // Many triangles over the first point; the last one alone reaches the
    // second point, so it keeps its class when the call is stopped early.
    TestCloud cloud = spotCloud({{2, 2, 1.5}, {50, 50, 1.5}});
    ASSERT_GE(openCloud(cloud), 0);
    std::vector<double> triangles;
    for (int i = 0; i < 20000; ++i) triangles.insert(triangles.end(), kTriangle.begin(), kTriangle.end());
    const std::vector<double> last = {45, 45, 1, 60, 45, 1, 45, 60, 1};
    triangles.insert(triangles.end(), last.begin(), last.end());

    std::thread worker([&] { classifyPointsByDistance(triangles.data(), int(triangles.size() / 9), kIdentity, 1.0); });
    // Wait until the first triangle has been applied, then stop the call.
    for (int i = 0; i < 2000 && classes()[0] != 7; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(classes()[0], 7);
    abortPointsByDistance();
    worker.join();
    EXPECT_EQ(classes()[1], 3);

    // Run to the end, the last triangle reaches it.
    classifyPointsByDistance(last.data(), 1, kIdentity, 1.0);
    EXPECT_EQ(classes()[1], 7);
}
