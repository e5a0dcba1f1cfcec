// Region and wholesale selection against the tests' own answer computed
// point by point from every stored point.
#include "EditFixtures.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cstring>
#include <functional>

using namespace qrntest;

namespace {

// Points placed exactly on region boundaries; the end of RegionsMatchPointByPointAnswer expects
// them at indices 0 to 3 of node 0 and expects each one selected, so the box, sphere and depth
// limits are inclusive.
const std::vector<std::array<double, 3>> kSpots = {
    {2, 3, 3},  // on a face of the box 2..6
    {6, 4, 4},  // exactly 2 from (4, 4, 4)
    {4, 4, 0},  // projected depth exactly 1
    {4, 4, 8},  // projected depth exactly 0
};

glm::dvec3 at(const CloudPoint& c) { return {c.p[0], c.p[1], c.p[2]}; }

// A point is inside when its offset from c, projected on each normalised axis, is within that
// axis's half-length, inclusive; the spot (2, 3, 3) against centre (4, 4, 4) projects to -2, -1,
// -1 with half 2, so it is inside.
bool inBox(const glm::dvec3& p, const glm::dvec3& c, const glm::dvec3 axes[3], const double half[3])
{
    for (int k = 0; k < 3; ++k)
        if (std::abs(glm::dot(p - c, glm::normalize(axes[k]))) > half[k]) return false;
    return true;
}

// Lays out the 15 values selectPointsByVolume takes for a box: the centre, then each axis's x, y,
// z followed by its half-length; axes go in unnormalised, as with the turned box's (1, 1, 0).
std::vector<double> boxVolume(const glm::dvec3& c, const glm::dvec3 axes[3], const double half[3])
{
    std::vector<double> v = {c.x, c.y, c.z};
    for (int k = 0; k < 3; ++k) v.insert(v.end(), {axes[k].x, axes[k].y, axes[k].z, half[k]});
    return v;
}

// The camera of the polygon cases: looking down -z on the 8 x 8 square,
// z = 8 at depth 0 and z = 0 at depth 1, 100 pixels per unit.
struct ScreenCase {
    // The eye sits at z = 20, so the ortho near and far of 12 and 20 put z = 8 at depth 0 and z =
    // 0 at depth 1.
    glm::dmat4 view = glm::lookAt(glm::dvec3(0, 0, 20), glm::dvec3(0, 0, 0), glm::dvec3(0, 1, 0));
    glm::dmat4 projection = glm::ortho(0.0, 8.0, 0.0, 8.0, 12.0, 20.0);
    // 800 pixels across the ortho window's 8 units give 100 pixels per unit.
    int viewport[4] = {0, 0, 800, 800};
    // Given with y from the top: x 55 .. 455, y (from the bottom) 55 .. 455.
    int polygon[8] = {55, 800 - 55, 455, 800 - 55, 455, 800 - 455, 55, 800 - 455};
    // The expected answer is strict on the polygon's edges and inclusive on depth; the spot (4, 4,
    // 0) maps to pixel 400 at depth 1, so it counts.
    static bool inside(const glm::dvec3& p)
    {
        const double sx = 100 * p.x, sy = 100 * p.y;
        return p.z >= 0 && p.z <= 8 && sx > 55 && sx < 455 && sy > 55 && sy < 455;
    }
    void select(bool deselect, bool outside)
    {
        selectPointsByScreen(glm::value_ptr(view), glm::value_ptr(projection), viewport, polygon, 4, deselect,
                             outside);
    }
};

struct RegionCase {
    const char* name;
    std::function<void()> act;  // filters and selection calls
    std::function<bool(const CloudPoint&)> expected;
};

class Selection : public EngineTest {
protected:
    // Builds the expected list in allPoints order, then checks the count, the read-back selection
    // in that same order with exact positions and attribute bytes, and finally each node's flags.
    void expectSelection(int id, const std::function<bool(const CloudPoint&)>& want, const char* name)
    {
        std::vector<CloudPoint> expected;
        for (const CloudPoint& c : allPoints(id))
            if (want(c)) expected.push_back(c);
        // Only cases whose name starts with bad may expect nothing, so no other case can pass by
        // selecting nothing at all.
        if (std::string(name).rfind("bad", 0) != 0) {
            EXPECT_GT(expected.size(), 0u) << name;
        }
        // A count mismatch stops here, before the loop indexes got by the expected list's size.
        ASSERT_EQ(getSelectedPointsCount(), static_cast<int64_t>(expected.size())) << name;
        const Selected got = readSelection();
        for (size_t k = 0; k < expected.size(); ++k) {
            for (int a = 0; a < 3; ++a) ASSERT_EQ(got.positions[3 * k + a], expected[k].p[a]) << name << " point " << k;
            ASSERT_EQ(std::memcmp(&got.attributes[5 * k], expected[k].a, 5), 0) << name << " point " << k;
        }
        // The node view agrees with the running list.
        const int nodes = getNodeCount(id);
        // k walks the expected list alongside the node flags, which relies on allPoints listing
        // points by node and then by index.
        size_t k = 0;
        for (int n = 0; n < nodes; ++n) {
            std::vector<uint8_t> flags(getNodePointCount(id, n), 0);
            // Empty nodes are not asked for flags, since there is no buffer to fill.
            const int count = flags.empty() ? 0 : getNodeSelections(flags.data(), id, n);
            for (size_t i = 0; i < flags.size(); ++i) {
                const bool want = k < expected.size() && expected[k].node == n && expected[k].index == i;
                ASSERT_EQ(flags[i] != 0, want) << name << " node " << n << " point " << i;
                if (want) ++k;
            }
            (void)count;
        }
    }
};

} // namespace

TEST_F(Selection, RegionsMatchPointByPointAnswer)
{
    TestCloud cloud = knownCloud(3, 20, 7, kSpots);
    const int id = openCloud(cloud);
    ASSERT_GE(id, 0);
    const glm::dvec3 centre(4, 4, 4);
    const glm::dvec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const double half[3] = {2, 2, 2};
    const glm::dvec3 turned[3] = {{1, 1, 0}, {-1, 1, 0}, {0, 0, 1}};
    const double turnedHalf[3] = {1.3, 2.1, 3.0};
    const auto box = boxVolume(centre, axes, half);
    const auto turnedBox = boxVolume(glm::dvec3(3, 5, 4), turned, turnedHalf);
    const double sphere[4] = {4, 4, 4, 2};
    const double largeHalf[3] = {4.5, 100, 100};
    // Centre x 2 with half 4.5 covers x -2.5 to 6.5; half 100 on y and z takes every point there.
    const auto largeBox = boxVolume(glm::dvec3(2, 4, 4), axes, largeHalf);
    const double largeSphere[4] = {4, 4, 4, 50};
    ScreenCase screen;
    uint8_t classes[1024] = {};
    // Four bytes per class in the 1024-byte table; byte 3 of class 2's entry is set.
    classes[4 * 2 + 3] = 1;  // class 2 hidden
    const uint8_t reference[5] = {128, 128, 128, 0, 0};
    // Clip planes keeping x <= 4.
    double clip[36] = {};
    const double planes[6][6] = {{1, 0, 0, 4, 0, 0},  {-1, 0, 0, -1, 0, 0}, {0, 1, 0, 0, 100, 0},
                                 {0, -1, 0, 0, -100, 0}, {0, 0, 1, 0, 0, 100}, {0, 0, -1, 0, 0, -100}};
    std::memcpy(clip, planes, sizeof clip);
    const float clipColour[4] = {0, 0, 0, 0};
    // Resets the classification table so that later cases see class 2 points again.
    auto noHidden = [] { uint8_t none[1024] = {}; setLasClassifications(none); };

    // Each case pairs engine calls with the point-by-point rule they must produce; match is used
    // up expects selectAllPoints after a matched box selection to take every point, and a 7-value
    // volume, neither sphere nor box, selects nothing.
    const RegionCase cases[] = {
        {"box", [&] { selectPointsByVolume(box.data(), 15, false, false); },
         [&](const CloudPoint& c) { return inBox(at(c), centre, axes, half); }},
        {"box outside", [&] { selectPointsByVolume(box.data(), 15, false, true); },
         [&](const CloudPoint& c) { return !inBox(at(c), centre, axes, half); }},
        {"turned box", [&] { selectPointsByVolume(turnedBox.data(), 15, false, false); },
         [&](const CloudPoint& c) { return inBox(at(c), glm::dvec3(3, 5, 4), turned, turnedHalf); }},
        {"large box decided by whole nodes", [&] { selectPointsByVolume(largeBox.data(), 15, false, false); },
         [&](const CloudPoint& c) { return c.p[0] >= -2.5 && c.p[0] <= 6.5; }},
        {"outside a large box", [&] { selectPointsByVolume(largeBox.data(), 15, false, true); },
         [&](const CloudPoint& c) { return c.p[0] > 6.5; }},
        {"large sphere minus box", [&] { selectPointsByVolume(largeSphere, 4, false, false); selectPointsByVolume(box.data(), 15, true, false); },
         [&](const CloudPoint& c) { return !inBox(at(c), centre, axes, half); }},
        {"sphere", [&] { selectPointsByVolume(sphere, 4, false, false); },
         [&](const CloudPoint& c) { return glm::length(at(c) - centre) <= 2; }},
        {"all minus sphere", [&] { selectAllPoints(); selectPointsByVolume(sphere, 4, true, false); },
         [&](const CloudPoint& c) { return glm::length(at(c) - centre) > 2; }},
        {"inverted box", [&] { selectPointsByVolume(box.data(), 15, false, false); invertSelectedPoints(); },
         [&](const CloudPoint& c) { return !inBox(at(c), centre, axes, half); }},
        {"polygon", [&] { screen.select(false, false); },
         [&](const CloudPoint& c) { return ScreenCase::inside(at(c)); }},
        {"polygon outside", [&] { screen.select(false, true); },
         [&](const CloudPoint& c) { return !ScreenCase::inside(at(c)); }},
        {"clip box half, select all", [&] { activateClipBox(clip, clipColour, 0); selectAllPoints(); },
         [&](const CloudPoint& c) { return c.p[0] <= 4; }},
        {"clip box and sphere", [&] { activateClipBox(clip, clipColour, 0); selectPointsByVolume(sphere, 4, false, false); },
         [&](const CloudPoint& c) { return c.p[0] <= 4 && glm::length(at(c) - centre) <= 2; }},
        {"colour match", [&] { activateMatch(true, false, reference, 12, 0); selectAllPoints(); },
         [&](const CloudPoint& c) {
             // Red, green and blue must each lie within 60 of the reference's 128.
             for (int k = 0; k < 3; ++k)
                 if (std::abs(int(c.a[k]) - 128) > 60) return false;
             return true;
         }},
        {"intensity match in a box", [&] {
             // Intensity is attribute byte 3; the case expects points within 50 of 100 that are
             // also inside the box.
             const uint8_t ref[5] = {0, 0, 0, 100, 0};
             activateMatch(false, true, ref, 0, 10);
             selectPointsByVolume(box.data(), 15, false, false);
         },
         [&](const CloudPoint& c) { return std::abs(int(c.a[3]) - 100) <= 50 && inBox(at(c), centre, axes, half); }},
        {"hidden class", [&] { setLasClassifications(classes); selectPointsByVolume(box.data(), 15, false, false); noHidden(); },
         [&](const CloudPoint& c) { return c.a[4] != 2 && inBox(at(c), centre, axes, half); }},
        {"match is used up", [&] { activateMatch(true, false, reference, 0, 0); selectPointsByVolume(box.data(), 15, false, false); selectAllPoints(); },
         [&](const CloudPoint&) { return true; }},
        {"bad count selects nothing", [&] { selectPointsByVolume(box.data(), 7, false, false); },
         [&](const CloudPoint&) { return false; }},
    };
    // Selections add up across calls, so each case starts from an empty selection.
    for (const RegionCase& c : cases) {
        clearSelectedPoints();
        c.act();
        expectSelection(id, c.expected, c.name);
    }
    // The spots: on the face, at the radius, at depth 0 and 1.
    clearSelectedPoints();
    // The planted spots in node 0: index 0 lies on the box face, index 1 at the sphere's radius,
    // and indices 2 and 3 at depth 1 and 0 inside the polygon.
    selectPointsByVolume(box.data(), 15, false, false);
    uint8_t flags[100] = {};
    getNodeSelections(flags, id, 0);
    EXPECT_EQ(flags[0], 1);
    clearSelectedPoints();
    selectPointsByVolume(sphere, 4, false, false);
    std::memset(flags, 0, sizeof flags);
    getNodeSelections(flags, id, 0);
    EXPECT_EQ(flags[1], 1);
    clearSelectedPoints();
    screen.select(false, false);
    std::memset(flags, 0, sizeof flags);
    getNodeSelections(flags, id, 0);
    EXPECT_EQ(flags[2], 1);
    EXPECT_EQ(flags[3], 1);
}

TEST_F(Selection, WhichCloudsTakePart)
{
    TestCloud cloud = knownCloud(2, 10, 3);
    const int first = openCloud(cloud);
    // The same file opened a second time, read-only; the cases expect it to take part in box
    // selection and selectAllPoints but not in sphere or polygon selection.
    const int second = loadPointCloudFile(dir.file("cloud.qrn").wstring().c_str());  // read-only
    ASSERT_GE(second, 0);
    const int64_t each = getPointCount(first);
    // Half-lengths and radius of 100 around (4, 4, 4) take every point of both clouds.
    const double box[15] = {4, 4, 4, 1, 0, 0, 100, 0, 1, 0, 100, 0, 0, 1, 100};
    const double sphere[4] = {4, 4, 4, 100};
    ScreenCase screen;
    // A 200-unit ortho window and a polygon over the whole 800-pixel viewport, so only the masking
    // and read-only rules decide what is selected.
    screen.projection = glm::ortho(-100.0, 100.0, -100.0, 100.0, 0.0, 40.0);
    screen.polygon[0] = screen.polygon[6] = 0;
    screen.polygon[2] = screen.polygon[4] = 800;
    screen.polygon[1] = screen.polygon[3] = 800;
    screen.polygon[5] = screen.polygon[7] = 0;
    struct Case {
        const char* name;
        bool maskFirst;
        std::function<void()> act;
        int64_t expected;
    } cases[] = {
        {"box takes the read-only cloud", false, [&] { selectPointsByVolume(box, 15, false, false); }, 2 * each},
        {"sphere skips it", false, [&] { selectPointsByVolume(sphere, 4, false, false); }, each},
        {"polygon skips it", false, [&] { screen.select(false, false); }, each},
        {"select all takes both", false, [&] { selectAllPoints(); }, 2 * each},
        {"masked: box", true, [&] { selectPointsByVolume(box, 15, false, false); }, each},
        {"masked: sphere", true, [&] { selectPointsByVolume(sphere, 4, false, false); }, 0},
        {"masked: polygon", true, [&] { screen.select(false, false); }, 0},
        {"masked: invert", true, [&] { invertSelectedPoints(); }, each},
    };
    for (const Case& c : cases) {
        clearSelectedPoints();
        // With the first cloud masked, the box takes only the read-only cloud, sphere and polygon
        // take nothing, and invert on the empty selection yields one cloud's worth.
        setMask(first, c.maskFirst ? 1 : 0);
        c.act();
        EXPECT_EQ(getSelectedPointsCount(), c.expected) << c.name;
    }
    // Reset so that the mask does not carry into the checks below.
    setMask(first, 0);
    // A disabled cloud neither counts nor is cleared.
    clearSelectedPoints();
    selectAllPoints();
    // Disabling the second cloud after selecting all removes its points from the count.
    setEnabled(second, false);
    EXPECT_EQ(getSelectedPointsCount(), each);
    uint8_t flags[64] = {};
    // A node index one past the end, a negative index and an unknown cloud id all give 0.
    EXPECT_EQ(getNodeSelections(flags, first, getNodeCount(first)), 0);  // out of range
    EXPECT_EQ(getNodeSelections(flags, first, -1), 0);
    EXPECT_EQ(getNodeSelections(flags, 99, 0), 0);
}

TEST_F(Selection, PagesOfSelectedPointsAndPlacement)
{
    TestCloud cloud = knownCloud(1, 4, 9);  // 3 nodes, 12 points
    const int id = openCloud(cloud);
    // Scale 2 applies to the positions read back and to the box's centre, but not to its
    // half-lengths.
    setScale(id, 2.0);
    selectAllPoints();
    ASSERT_EQ(getSelectedPointsCount(), 12);
    const Selected all = readSelection();
    // Offset 10 with count 5 writes only the 2 points left, offset 12 writes none, and unwritten
    // slots keep their -1.
    struct Page { int64_t offset, count, written; } pages[] = {{10, 5, 2}, {0, 12, 12}, {3, 4, 4}, {12, 3, 0}, {11, 1, 1}};
    for (const Page& p : pages) {
        Selected got;
        got.positions.assign(3 * size_t(p.count), -1.0);
        got.attributes.assign(5 * size_t(p.count), 0);
        getSelectedPoints(got.positions.data(), got.attributes.data(), nullptr, p.offset, p.count);
        for (int64_t k = 0; k < p.count; ++k) {
            if (k < p.written)
                EXPECT_EQ(got.positions[3 * k], all.positions[3 * (p.offset + k)]) << p.offset << "," << p.count;
            else
                EXPECT_EQ(got.positions[3 * k], -1.0) << "slot " << k << " of page " << p.offset << "," << p.count;
        }
    }
    // World positions: scale 2 doubles every coordinate; the box is taken in
    // world coordinates, its half-lengths in cloud units.
    const auto points = allPoints(id);
    // Selected positions equal allPoints', which already gives scaled world coordinates.
    for (size_t k = 0; k < points.size(); ++k) EXPECT_EQ(all.positions[3 * k], points[k].p[0]);
    clearSelectedPoints();
    // Centre 8 in world is 4 in cloud units; half 2 in cloud units spans 2 to 6.
    const double box[15] = {8, 8, 8, 1, 0, 0, 2, 0, 1, 0, 2, 0, 0, 1, 2};  // cloud 2 .. 6
    selectPointsByVolume(box, 15, false, false);
    int64_t want = 0;
    for (const auto& c : points)
        want += std::abs(c.p[0] / 2 - 4) <= 2 && std::abs(c.p[1] / 2 - 4) <= 2 && std::abs(c.p[2] / 2 - 4) <= 2;
    EXPECT_EQ(getSelectedPointsCount(), want);
}
