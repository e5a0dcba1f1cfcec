// The closest-point scoring on hand-made packed copies: a camera at the
// origin looking down -z, the pick at the window's centre pixel, whose ray
// runs from (0, 0, -0.125) straight down -z.
#include "edit/ClosestPoint.h"
#include "format/NodeCacheState.h"
#include "format/PackedRecords.h"
#include "format/QRNNode.h"

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <array>
#include <vector>

using namespace tarnix;

namespace {

constexpr double kStep = 1.0 / 1024;  // every test position is a whole number of steps

struct Point {
    double x, y, z;
    uint8_t red;
};

// One node over -32 .. 32 on x and y and -40 .. 0 on z, its packed copy
// holding `points`.
void pack(QRNNode& node, const std::vector<Point>& points)
{
    const double box[6] = {-32, -32, -40, 32, 32, 0};
    std::copy(box, box + 6, node.bounds);
    node.quantStep = static_cast<float>(kStep);
    node.radius = 60;
    node.pointCount = static_cast<uint32_t>(points.size());
    NodeCacheState& state = node.cacheState();
    state.buffer.assign(points.size() * kPointRecordBytes, 0);
    for (size_t i = 0; i < points.size(); ++i) {
        const Point& p = points[i];
        const uint8_t attr[5] = {p.red, 2, 3, 4, 5};
        packPointRecord(reinterpret_cast<uint32_t*>(&state.buffer[i * kPointRecordBytes]), quantise(p.x + 32, node.quantStep),
                        quantise(p.y + 32, node.quantStep), quantise(p.z + 40, node.quantStep), attr, false);
    }
    state.splatOffset = static_cast<int>(state.buffer.size());
    state.loaded = true;
}

PickRay centreRay()
{
    const glm::dmat4 view(1.0);
    const glm::dmat4 projection = glm::perspective(glm::radians(60.0), 1.0, 0.125, 100.0);
    const int viewport[4] = {0, 0, 100, 100};
    return pickRay(glm::value_ptr(view), glm::value_ptr(projection), viewport, 50, 50);
}

// Width of one pixel at distance t along the centre ray.
double pixelWidth(const PickRay& ray, double t)
{
    return glm::length(ray.e0 + t * ray.e1);
}

} // namespace

TEST(ClosestPoint, RayRunsThroughThePixel)
{
    const PickRay ray = centreRay();
    EXPECT_NEAR(ray.origin.z, -0.125, 1e-9);
    EXPECT_NEAR(ray.direction.z, -1.0, 1e-9);
    // Width of a pixel at 10 beyond the near plane: the view's height there
    // over 100 pixels.
    EXPECT_NEAR(pixelWidth(ray, 10), 2 * std::tan(glm::radians(30.0)) * 10.125 / 100, 1e-5);
}

TEST(ClosestPoint, Scoring)
{
    const PickRay ray = centreRay();
    const double wide = pixelWidth(ray, 10);
    struct Case {
        const char* name;
        std::vector<Point> points;
        double limit;
        bool found;
        uint8_t red;     // of the point chosen
        double score;    // when found
    } cases[] = {
        {"on the ray at 10 scores 10", {{0, 0, -10.125, 7}}, 1e9, true, 7, 10.0},
        {"nearer to the ray wins at the same distance",
         {{8 * kStep, 0, -10.125, 1}, {2 * kStep, 0, -10.125, 2}, {0, 5 * kStep, -10.125, 3}}, 1e9, true, 2, -1},
        {"nearer along the ray wins", {{0, 0, -20.125, 1}, {0, 0, -10.125, 2}}, 1e9, true, 2, 10.0},
        {"beyond ten pixel widths is never chosen", {{std::ceil(10.5 * wide / kStep) * kStep, 0, -10.125, 1}}, 1e9,
         false, 0, 0},
        {"within ten pixel widths is chosen", {{std::floor(9.5 * wide / kStep) * kStep, 0, -10.125, 1}}, 1e9, true, 1,
         -1},
        {"behind the near point is never chosen", {{0, 0, -0.0625, 1}}, 1e9, false, 0, 0},
        {"a score above the caller's limit is not taken", {{0, 0, -10.125, 1}}, 9.5, false, 0, 0},
        {"an empty copy finds nothing", {}, 1e9, false, 0, 0},
    };
    for (const Case& c : cases) {
        QRNNode node;
        pack(node, c.points);
        PickBest best;
        best.score = c.limit;
        const bool found = searchClosest(node, glm::dmat4(1.0), ray, ClipBoxState{}, best);
        EXPECT_EQ(found, c.found) << c.name;
        if (!found) {
            EXPECT_EQ(best.score, c.limit) << c.name;
            continue;
        }
        EXPECT_EQ(best.attributes[0], c.red) << c.name;
        EXPECT_EQ(best.attributes[4], 5) << c.name;
        if (c.score >= 0) {
            EXPECT_NEAR(best.score, c.score, 1e-9) << c.name;
        }
    }
}

TEST(ClosestPoint, WorldTransformAndUnpackedNodes)
{
    const PickRay ray = centreRay();
    // A point at x = 5 in the cloud, moved onto the ray by the transform.
    QRNNode node;
    pack(node, {{5, 0, -10.125, 9}});
    glm::dmat4 world = glm::translate(glm::dmat4(1.0), glm::dvec3(-5, 0, 0));
    PickBest best;
    best.score = 1e9;
    ASSERT_TRUE(searchClosest(node, world, ray, ClipBoxState{}, best));
    EXPECT_NEAR(best.position[0], 0.0, 1e-9);
    EXPECT_NEAR(best.score, 10.0, 1e-9);

    // A node holding points but no packed copy is skipped with its subtree.
    QRNNode bare;
    pack(bare, {{0, 0, -10.125, 1}});
    bare.cacheState().loaded = false;
    best.score = 1e9;
    EXPECT_FALSE(searchClosest(bare, glm::dmat4(1.0), ray, ClipBoxState{}, best));
}
