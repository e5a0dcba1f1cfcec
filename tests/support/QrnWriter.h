#pragma once
// Writes small QRN files for the tests, independently of the engine's own
// builder: every node encoding, and hooks to damage what the tests need
// damaged.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qrntest {

struct TestPoint {
    double x = 0, y = 0, z = 0;             // node-relative
    uint8_t r = 0, g = 0, b = 0, i = 0, c = 0;
    std::array<float, 56> splat{};          // splat attribute block
    bool deleted = false;                    // versions 18 and 200 only
};

struct TestNode {
    uint8_t childFlags = 0;
    std::vector<TestPoint> points;
    uint8_t bytesPerPoint = 17;              // version 17
    uint32_t step = 10;                      // versions 18 and 200: position unit in 1/10000
    // Filled by the writer.
    double box[6] = {};
    uint64_t dataOffset = 0;
    uint32_t dataSize = 0;
};

struct TestCloud {
    int32_t magic = 19800707;
    int32_t version = 20;
    double box[6] = {0, 0, 0, 1, 1, 1};
    std::vector<TestNode> nodes;              // pre-order
    // Header overrides: when set, written instead of the true figures.
    std::optional<int32_t> nodeCountOverride;
    std::optional<int64_t> pointCountOverride;
    // Called with the encoded block of each node before it is placed.
    std::function<void(size_t node, std::vector<uint8_t>& block)> damageBlock;
};

// Positions and attributes as the decoder will return them (quantised, in
// stored order) for the tests to compare with.
struct Expected {
    std::vector<std::vector<TestPoint>> nodes;
};

// Encodes the cloud. The points of Morton-coded versions are stored sorted
// along the curve; `expected` receives every node's points in stored order,
// quantised as the encoding keeps them.
std::vector<uint8_t> encodeQrn(TestCloud& cloud, Expected* expected = nullptr);
void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// The node positionScale the reader derives from a box (versions other than
// 18 and 200).
double derivedPositionScale(const double box[6], bool splat);

// A temporary directory removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::filesystem::path file(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A balanced cloud: a root with `depth` levels of binary splits, each node
// holding `pointsPerNode` pseudo-random points with attributes.
TestCloud makeCloud(int version, int depth, int pointsPerNode, uint32_t seed = 1);

} // namespace qrntest
