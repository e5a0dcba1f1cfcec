// Collisions on the packed copies of clouds loaded for a view: cloud
// against cloud and mesh corners against a cloud.
#include "RenderFixtures.h"

#include <glm/glm.hpp>

using namespace qrntest;

namespace {

class Collisions : public RenderTest {
protected:
    std::vector<double> cloudHits(int a, int b, int maximum)
    {
        std::vector<double> out(3 * size_t(std::max(maximum, 1)), -1.0);
        const int n = doPointCloudCollision(a, b, maximum, out.data());
        EXPECT_LE(n, std::max(maximum, 0));
        out.resize(3 * size_t(std::max(n, 0)));
        return out;
    }
    std::vector<double> meshHits(int id, int maximum, const std::vector<double>& triangles)
    {
        const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        std::vector<double> out(3 * size_t(std::max(maximum, 1)), -1.0);
        const int n = doMeshCollision(id, maximum, out.data(), triangles.data(), int(triangles.size() / 9), identity);
        EXPECT_LE(n, std::max(maximum, 0));
        out.resize(3 * size_t(std::max(n, 0)));
        return out;
    }
};

} // namespace

TEST_F(Collisions, CloudAgainstCloud)
{
    const int a = open(squareCloud(64));
    const int same = open(squareCloud(64));                              // on top of a
    const int apart = open(squareCloud(64, {1, 2, 3}, 1, 1, 0.9, 0.0, 0.1));  // a corner far from a's square
    prepareView(view);

    const std::vector<double> hits = cloudHits(a, same, 100000);
    ASSERT_GT(hits.size(), 0u);
    for (size_t k = 0; k < hits.size(); k += 3) {  // points of a, in its square
        EXPECT_NEAR(hits[k + 2], 0.5, 1e-3);
        EXPECT_GE(hits[k], 0.25 - 1e-3);
        EXPECT_LE(hits[k], 0.75 + 1e-3);
    }
    struct Case {
        const char* name;
        int a, b, maximum;
        size_t expected;
    } cases[] = {
        {"bounded by the maximum", a, same, 7, 7},
        {"maximum 0 visits nothing", a, same, 0, 0},
        {"far apart", a, apart, 1000, 0},
        {"unknown id", a, 999, 1000, 0},
        {"a cloud with itself is not a pair", a, a, 1000, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(cloudHits(c.a, c.b, c.maximum).size(), 3 * c.expected) << c.name;
}

TEST_F(Collisions, MeshCornersAgainstCloud)
{
    const int id = open(squareCloud(64));
    prepareView(view);
    // A corner on the square's middle: points around it are found, all near it.
    const std::vector<double> corner = {0.5, 0.5, 0.5, 5, 5, 5, 5, -5, 5};
    const std::vector<double> hits = meshHits(id, 100000, corner);
    ASSERT_GT(hits.size(), 0u);
    for (size_t k = 0; k < hits.size(); k += 3)
        EXPECT_LT(glm::length(glm::dvec3(hits[k], hits[k + 1], hits[k + 2]) - glm::dvec3(0.5)), 0.1);
    EXPECT_EQ(meshHits(id, 3, corner).size(), 9u);

    // A triangle whose face crosses the cloud but whose corners all lie far
    // outside it finds nothing; so does an unknown cloud.
    const std::vector<double> wide = {-100, -100, 0.5, 100, -100, 0.5, 0, 100, 0.5};
    EXPECT_EQ(meshHits(id, 1000, wide).size(), 0u);
    EXPECT_EQ(meshHits(999, 1000, corner).size(), 0u);
}
