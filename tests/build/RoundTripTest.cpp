// Builds through the C interface in every mode and reads every point back
// through loadPointCloudFile and getNodePoints.
#include "BuildSupport.h"
#include "EngineTest.h"

#include <cmath>
#include <map>
#include <tuple>

using namespace buildtest;

namespace {

// One parametrised case: a name for the test, the build mode handed to randomCloud and buildFile,
// the point count, and a cube running from lo to hi on every axis.
struct RoundTripCase {
    const char* name;
    unsigned mode;
    size_t points;
    double lo, hi;       // the points' extent on every axis
    double tolerance;    // per-axis position error allowed
};

// Besides the four modes over a 0 to 100 cube, one case puts mode 30 coordinates around 500000
// with a looser tolerance, and one puts mode 20 points in a box under one unit wide that reaches
// below zero.
const RoundTripCase kCases[] = {
    {"raw_points", 20, 60000, 0, 100, 1e-4},
    {"raw_splats", 21, 6000, 0, 100, 1e-4},
    {"compressed_points", 30, 60000, 0, 100, 0.5e-3 + 1e-5},
    {"compressed_splats", 31, 6000, 0, 100, 0.5e-4 + 1e-5},
    {"compressed_points_far_from_origin", 30, 20000, 500000, 500100, 0.5e-3 + 1e-4},
    {"raw_points_in_a_small_box", 20, 3000, -0.3, 0.3, 1e-6},
};

// What a mode keeps of a point's five attribute bytes.
std::array<uint8_t, 5> keptAttributes(unsigned mode, const uint8_t* a)
{
    // Mode 20 returns all five bytes unchanged.
    if (mode == 20) return {a[0], a[1], a[2], a[3], a[4]};
    // Other modes keep the top five bits of bytes 0, 1 and 3, the top four bits of byte 2 and the
    // low four bits of byte 4. For example 0xFF in byte 0 becomes 0xF8, and 0x3F in byte 2 gives
    // (0x3F >> 3) = 7, & 0x1E = 6, << 3 = 0x30.
    return {static_cast<uint8_t>((a[0] >> 3) << 3), static_cast<uint8_t>((a[1] >> 3) << 3),
            static_cast<uint8_t>(((a[2] >> 3) & 0x1E) << 3), static_cast<uint8_t>((a[3] >> 3) << 3),
            static_cast<uint8_t>(a[4] & 0x0F)};
}

// Pairs each decoded point with the unmatched original nearest to it (within
// `tolerance` on every axis). Returns the original index per decoded point,
// or -1.
std::vector<long> matchPoints(const Cloud& cloud, const ReadBack& back, double tolerance)
{
    // Originals are bucketed in cubes 0.05 wide, so each decoded point searches only its own cube
    // and the 26 around it. That finds every candidate as long as the tolerance is no larger than
    // the cell, which holds for every tolerance in kCases.
    const double cell = 0.05;
    auto keyOf = [&](const double* p, int dx, int dy, int dz) {
        // floor rather than truncation keeps negative coordinates in the right cube: x = -0.03
        // gives floor(-0.6) = -1, while x = 0.03 gives 0.
        return std::make_tuple(static_cast<long>(std::floor(p[0] / cell)) + dx,
                               static_cast<long>(std::floor(p[1] / cell)) + dy,
                               static_cast<long>(std::floor(p[2] / cell)) + dz);
    };
    std::map<std::tuple<long, long, long>, std::vector<long>> grid;
    for (size_t i = 0; i < cloud.size(); ++i) grid[keyOf(&cloud.xyz[3 * i], 0, 0, 0)].push_back(static_cast<long>(i));
    // An original claimed by one decoded point is skipped for all later ones, so two decoded
    // copies of one point cannot both match it; the second is counted as unmatched.
    std::vector<char> used(cloud.size(), 0);
    std::vector<long> match(back.xyz.size() / 3, -1);
    for (size_t j = 0; j < match.size(); ++j) {
        const double* q = &back.xyz[3 * j];
        long best = -1;
        double bestDistance = INFINITY;
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    auto it = grid.find(keyOf(q, dx, dy, dz));
                    if (it == grid.end()) continue;
                    for (long i : it->second) {
                        const double* p = &cloud.xyz[3 * i];
                        double worst = 0, d2 = 0;
                        for (int a = 0; a < 3; ++a) {
                            worst = std::max(worst, std::fabs(p[a] - q[a]));
                            d2 += (p[a] - q[a]) * (p[a] - q[a]);
                        }
                        // A candidate must lie within the tolerance on every axis; among those the
                        // smallest squared distance wins. Decoded points are matched in order, and
                        // the first to reach an original keeps it.
                        if (!used[i] && worst <= tolerance && d2 < bestDistance) {
                            best = i;
                            bestDistance = d2;
                        }
                    }
                }
        if (best >= 0) used[best] = 1;
        match[j] = best;
    }
    return match;
}

class RoundTrip : public qrntest::EngineTest, public ::testing::WithParamInterface<RoundTripCase> {};

} // namespace

TEST_P(RoundTrip, EveryPointComesBack)
{
    const RoundTripCase& c = GetParam();
    // Modes 21 and 31 carry 56 floats of splat data per point instead of five attribute bytes, and
    // both the random cloud and the read-back follow that choice.
    const bool splat = c.mode == 21 || c.mode == 31;
    const Cloud cloud = randomCloud(c.points, c.lo, c.hi, splat, c.mode);
    const double bounds[6] = {c.lo, c.lo, c.lo, c.hi, c.hi, c.hi};
    const auto path = dir.file("built.qrn");
    ASSERT_EQ(buildFile(path, bounds, cloud, c.mode), 1);
    // A finished build must leave no scratch or partial file beside its output.
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".scratch"));
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".part"));

    const int id = loadPointCloudFile(path.wstring().c_str());
    ASSERT_GE(id, 0);
    EXPECT_EQ(getVersion(id), static_cast<int>(c.mode));
    EXPECT_EQ(getPointCount(id), static_cast<int64_t>(c.points));
    double origin[6];
    getOrigin(id, origin);
    for (int a = 0; a < 3; ++a) {
        // The stored origin is the requested bounds widened by 0.01 on each side, so lo = 0 and hi
        // = 100 read back as -0.01 and 100.01.
        EXPECT_DOUBLE_EQ(origin[a], c.lo - 0.01);
        EXPECT_DOUBLE_EQ(origin[a + 3], c.hi + 0.01);
    }
    const int nodes = getNodeCount(id);
    std::vector<uint8_t> tree(3 * static_cast<size_t>(nodes));
    getTreeStructure(id, tree.data());
    for (int n = 0; n < nodes; ++n) {
        const int count = getNodePointCount(id, n);
        EXPECT_LE(count, 32767);
        // Bytes 1 and 2 of each node's three tree bytes hold its point count, low byte first. The
        // count must stay at or below 32767, so these 16 bits hold it whole.
        EXPECT_EQ(tree[3 * n + 1] | tree[3 * n + 2] << 8, count & 0xFFFF);
    }
    // Clouds of more than 40000 points must have been split across more than eight nodes.
    if (c.points > 40000) {
        EXPECT_GT(nodes, 8);
    }

    const ReadBack back = readAll(id, splat);
    ASSERT_EQ(back.xyz.size(), cloud.xyz.size());
    const std::vector<long> match = matchPoints(cloud, back, c.tolerance);
    size_t unmatched = 0, wrongAttributes = 0;
    for (size_t j = 0; j < match.size(); ++j) {
        const long i = match[j];
        if (i < 0) {
            ++unmatched;
            continue;
        }
        // For point modes, the bytes the mode keeps must match exactly; any mismatch counts once
        // per point.
        if (!splat) {
            const auto want = keptAttributes(c.mode, &cloud.attributes[5 * i]);
            wrongAttributes += !std::equal(want.begin(), want.end(), &back.attributes[5 * j]);
            continue;
        }
        const float* want = &cloud.splats[56 * i];
        const float* got = &back.splats[56 * j];
        for (int k = 0; k < 56; ++k) {
            // Mode 21 must return every splat float exactly. Mode 31 must return the first 11
            // within 4/65535 plus 1% slack and zero for the other 45. The first bad float counts
            // the point once and stops its loop.
            const bool ok = c.mode == 21 ? got[k] == want[k]
                            : k < 11     ? std::fabs(got[k] - want[k]) <= 4.0f / 65535 * 1.01f
                                         : got[k] == 0.0f;
            if (!ok) {
                ++wrongAttributes;
                break;
            }
        }
    }
    EXPECT_EQ(unmatched, 0u);
    EXPECT_EQ(wrongAttributes, 0u);
}

// Each case runs as its own test, named after its name field.
INSTANTIATE_TEST_SUITE_P(Modes, RoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });
