// Queries over a cloud's tree: node points in cloud and world coordinates,
// bounds, counts, tree structure and the node frustum test.
#include "EngineTest.h"
#include "api/Engine.h"
#include "splat/ShRotation.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cstring>
#include <mutex>
#include <shared_mutex>

using namespace qrntest;

namespace {

class Queries : public EngineTest {
protected:
    void place(int id, const glm::dmat4& model, double scale)
    {
        auto& e = tarnix::engine();
        std::unique_lock<tarnix::platform::RwLock> lock(e.registryLock);
        tarnix::PointCloud* cloud = e.find(id);
        cloud->changeSettings([&](tarnix::CloudSettings& s) {
            s.modelMatrix = model;
            s.scale = glm::dvec3(scale);
        });
    }
};

} // namespace

TEST_F(Queries, CountsBoundsAndTree)
{
    TestCloud cloud = makeCloud(30, 1, 0);
    cloud.nodes[0].points.resize(70000);  // 70,000 mod 65,536 = 4,464
    cloud.nodes[1].points.resize(3);
    const int id = openCloud(cloud);
    ASSERT_EQ(id, 0);
    EXPECT_EQ(getNodeCount(id), 3);
    EXPECT_EQ(getPointCount(id), 70003);
    EXPECT_EQ(getNodePointCount(id, 1), 3);
    uint8_t tree[9];
    getTreeStructure(id, tree);
    EXPECT_EQ(tree[0], cloud.nodes[0].childFlags);
    EXPECT_EQ(tree[1] | tree[2] << 8, 4464);
    EXPECT_EQ(tree[4] | tree[5] << 8, 3);

    double origin[6], box[6];
    getOrigin(id, origin);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(origin[k], cloud.box[k]);
    place(id, glm::dmat4(1.0), 2.0);
    getBoundingBox(id, box);
    for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(box[k], 2 * cloud.box[k]);
    // A mirror writes the first corner with the larger component.
    place(id, glm::scale(glm::dmat4(1.0), glm::dvec3(-1, 1, 1)), 1.0);
    getBoundingBox(id, box);
    EXPECT_DOUBLE_EQ(box[0], -cloud.box[0]);
    EXPECT_DOUBLE_EQ(box[3], -cloud.box[3]);
    EXPECT_GT(box[0], box[3]);
}

TEST_F(Queries, NodePointsInWorldCoordinates)
{
    TestCloud cloud = makeCloud(20, 1, 25);
    const int id = openCloud(cloud);
    const int n = getNodePointCount(id, 2);
    std::vector<double> local(3 * n), world(3 * n);
    std::vector<uint8_t> attrs(5 * n);
    ASSERT_EQ(getNodePoints(local.data(), attrs.data(), id, 2, false), n);
    const glm::dmat4 model = glm::rotate(glm::translate(glm::dmat4(1.0), glm::dvec3(100, -50, 7)), 0.7, glm::dvec3(0, 0, 1));
    place(id, model, 3.0);
    ASSERT_EQ(getNodePoints(world.data(), attrs.data(), id, 2, true), n);
    for (int i = 0; i < n; ++i) {
        const glm::dvec4 want = model * glm::dvec4(3.0 * glm::make_vec3(&local[3 * i]), 1.0);
        EXPECT_NEAR(world[3 * i], want.x, 1e-9);
        EXPECT_NEAR(world[3 * i + 1], want.y, 1e-9);
        EXPECT_NEAR(world[3 * i + 2], want.z, 1e-9);
    }
}

TEST_F(Queries, SplatAttributesFollowTheWorldTransform)
{
    TestCloud cloud = makeCloud(21, 0, 6);
    const int id = openCloud(cloud);
    const int n = getNodePointCount(id, 0);
    ASSERT_EQ(n, 6);
    std::vector<double> positions(3 * n);
    std::vector<float> local(56 * n), world(56 * n);
    ASSERT_EQ(getNodePoints(positions.data(), local.data(), id, 0, false), n);
    const glm::dmat4 rotation = glm::rotate(glm::dmat4(1.0), 1.1, glm::normalize(glm::dvec3(0.3, -0.8, 0.5)));
    const double scale = 2.5;
    place(id, rotation, scale);
    ASSERT_EQ(getNodePoints(positions.data(), world.data(), id, 0, true), n);
    const glm::dmat3 r(rotation);
    for (int i = 0; i < n; ++i) {
        const float* a = &local[56 * i];
        const float* b = &world[56 * i];
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(b[c], a[c], 1e-6);  // colour and opacity unchanged
        EXPECT_NEAR(b[3], a[3], 1e-6);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(b[4 + c], a[4 + c] + std::log(scale), 1e-5);
        // The splat's axes turn with the cloud: R_world = R_cloud_to_world * R_splat.
        const glm::dquat qs = glm::normalize(glm::dquat(a[10], a[7], a[8], a[9]));
        const glm::dquat qw(b[10], b[7], b[8], b[9]);
        const glm::dmat3 want = r * glm::mat3_cast(qs), got = glm::mat3_cast(qw);
        for (int col = 0; col < 3; ++col)
            for (int row = 0; row < 3; ++row) EXPECT_NEAR(got[col][row], want[col][row], 1e-5);
        // View-dependent colour: seen along d in the world, the splat shows
        // what it showed along R^T d in the cloud.
        for (const glm::dvec3 d : {glm::dvec3(1, 0, 0), glm::normalize(glm::dvec3(0.2, 0.9, -0.4)),
                                   glm::normalize(glm::dvec3(-0.6, -0.3, 0.74))}) {
            double basisWorld[15], basisLocal[15];
            tarnix::evaluateShBasis(d, basisWorld);
            tarnix::evaluateShBasis(glm::transpose(r) * d, basisLocal);
            for (int c = 0; c < 3; ++c) {
                double seenWorld = 0, seenLocal = 0;
                for (int k = 0; k < 15; ++k) {
                    seenWorld += basisWorld[k] * b[11 + 3 * k + c];
                    seenLocal += basisLocal[k] * a[11 + 3 * k + c];
                }
                EXPECT_NEAR(seenWorld, seenLocal, 1e-4);
            }
        }
    }
}

TEST_F(Queries, NodeFrustumTest)
{
    // One node with box [0,6] x [0,4] x [0,12]: centre (3, 2, 6), radius 7,
    // seen by orthographic cameras whose left plane is x = left. Widths of 16
    // keep the plane coefficients exact.
    TestCloud cloud;
    cloud.version = 20;
    const double box[6] = {0, 0, 0, 6, 4, 12};
    std::copy(box, box + 6, cloud.box);
    cloud.nodes.resize(1);
    cloud.nodes[0].points.resize(1);
    const int id = openCloud(cloud);
    const glm::dmat4 view(1.0);
    auto inside = [&](double left) {
        const glm::dmat4 proj = glm::ortho(left, left + 16, -64.0, 64.0, -64.0, 64.0);
        return isNodeInFrustum(id, 0, glm::value_ptr(view), glm::value_ptr(proj));
    };
    EXPECT_TRUE(inside(-5));
    EXPECT_TRUE(inside(10));       // the sphere touches the left plane from outside
    EXPECT_FALSE(inside(10.001));  // and just beyond it
    EXPECT_FALSE(inside(-40));     // beyond the right plane
}
