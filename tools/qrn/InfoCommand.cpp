// qrn info FILE.qrn: the header, node and point counts, the tree's depth,
// nodes and points per level, and how many bytes the encoding takes.
#include "Console.h"
#include "TarnixEngine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace qrn {

namespace {

// Names the version numbers this tool knows; any other version prints as unknown, as it does in
// keptByEncoding.
const char* encodingName(int version)
{
    switch (version) {
    case 17: return "fixed-length integer records";
    case 18: return "varint Morton deltas with packed attributes";
    case 20: return "raw float points";
    case 21: return "raw float Gaussian splats";
    case 30: return "compressed points";
    case 31: return "compressed Gaussian splats";
    case 200: return "varint Morton deltas with quantised splats";
    default: return "unknown";
    }
}

// What an encoding keeps of each point.
const char* keptByEncoding(int version)
{
    switch (version) {
    case 17: return "positions in steps of 0.0001; colour, intensity and class 8 bits each";
    case 18: return "positions as Morton codes; red, green, intensity 5 bits, blue 4 bits, class 4 bits (0-15)";
    case 20: return "positions as 32-bit floats from each node's corner; colour, intensity and class 8 bits each";
    case 21: return "positions and every Gaussian attribute as 32-bit floats";
    case 30:
        return "positions to 1/1000 unit (finer in small nodes, 21 bits an axis); red, green and intensity 5 bits, "
               "blue 4 bits, class 4 bits (0-15); one point per position cell";
    case 31:
        return "positions to 1/10000 unit (21 bits an axis); colour, opacity, scales and rotation 16 bits within "
               "each node's range; no spherical harmonics";
    case 200: return "positions as Morton codes; Gaussian attributes as bytes";
    default: return "unknown";
    }
}

// Bytes of one node-table record: 14 for version 17, 21 for 18 and 200, and 17 for every other
// version.
int recordBytes(int version) { return version == 17 ? 14 : (version == 18 || version == 200) ? 21 : 17; }

} // namespace

// Prints a summary of one QRN file. The single argument is its path; a wrong argument count
// returns 2 and an unreadable file returns 1.
int runInfo(int argc, char** argv)
{
    if (argc != 1) {
        std::fprintf(stderr, "usage: qrn info FILE.qrn\n");
        return 2;
    }
    const std::string path = argv[0];
    std::error_code ec;
    // The size comes from the filesystem, not the engine, and feeds the split into header, table
    // and data printed below.
    const uint64_t fileBytes = std::filesystem::file_size(pathOf(path), ec);
    if (ec) {
        std::fprintf(stderr, "qrn info: %s: %s\n", path.c_str(), ec.message().c_str());
        return 1;
    }
    // The first four bytes are copied raw in host byte order, and a file shorter than that leaves
    // magic at 0. The stream is scoped, so it is closed before the engine opens the file.
    int32_t magic = 0;
    {
        std::ifstream in(pathOf(path), std::ios::binary);
        char b[4] = {};
        if (in.read(b, 4)) std::memcpy(&magic, b, 4);
    }
    initEngine();
    const int id = loadPointCloudFile(widen(path).c_str());
    if (id < 0) {
        std::fprintf(stderr, "qrn info: %s is not a readable QRN file (see the message above)\n", path.c_str());
        shutdownEngine();
        return 1;
    }
    const int version = getVersion(id);
    const int nodes = getNodeCount(id);
    const int64_t points = getPointCount(id);
    double box[6];
    // The six values are printed as two corners, indices 0 to 2 and then 3 to 5.
    getOrigin(id, box);
    std::vector<uint8_t> tree(3 * static_cast<size_t>(nodes));
    getTreeStructure(id, tree.data());

    // Pre-order: each node's children follow it, so a stack of depths
    // gives every node's level.
    std::vector<int64_t> levelNodes, levelPoints;
    std::vector<int> pending = {0};
    int emptyNodes = 0, leaves = 0;
    int64_t largest = 0;
    for (int i = 0; i < nodes && !pending.empty(); ++i) {
        const int depth = pending.back();
        pending.pop_back();
        // Levels are added as deeper nodes turn up, so levelNodes.size() - 1 ends as the deepest
        // level.
        if (static_cast<size_t>(depth) >= levelNodes.size()) {
            levelNodes.resize(depth + 1, 0);
            levelPoints.resize(depth + 1, 0);
        }
        const int64_t count = getNodePointCount(id, i);
        ++levelNodes[depth];
        levelPoints[depth] += count;
        largest = std::max(largest, count);
        emptyNodes += count == 0;
        const uint8_t flags = tree[3 * static_cast<size_t>(i)];
        // A node with neither child bit set counts as a leaf; emptiness is counted apart, so one
        // node can count as both.
        leaves += (flags & 3) == 0;
        if (flags & 2) pending.push_back(depth + 1);
        if (flags & 1) pending.push_back(depth + 1);
    }
    // Everything printed below has already been copied out, so the cloud and the engine are
    // released first.
    closePointCloud(id);
    shutdownEngine();

    // Worked split: 1,000 nodes of version 30 make a 17,000-byte table, and a 1,000,000-byte file
    // then holds 1,000,000 - 124 - 17,000 = 982,876 bytes of point data. A file smaller than
    // header plus table shows 0 instead of wrapping around.
    const uint64_t table = static_cast<uint64_t>(nodes) * recordBytes(version);
    const uint64_t data = fileBytes > 124 + table ? fileBytes - 124 - table : 0;
    std::printf("\n%s\n", path.c_str());
    std::printf("  magic        %d\n", magic);
    std::printf("  version      %d (%s)\n", version, encodingName(version));
    std::printf("  keeps        %s\n", keptByEncoding(version));
    std::printf("  nodes        %s (%s leaves, %s without points)\n", withThousands(nodes).c_str(),
                withThousands(leaves).c_str(), withThousands(emptyNodes).c_str());
    std::printf("  points       %s (at most %s in one node)\n", withThousands(points).c_str(),
                withThousands(largest).c_str());
    std::printf("  bounds       (%.3f, %.3f, %.3f) - (%.3f, %.3f, %.3f)\n", box[0], box[1], box[2], box[3], box[4],
                box[5]);
    std::printf("  depth        %zu\n", levelNodes.empty() ? 0 : levelNodes.size() - 1);
    std::printf("  file         %s bytes: header 124, node table %s (%d bytes a node), point data %s\n",
                withThousands(static_cast<int64_t>(fileBytes)).c_str(), withThousands(static_cast<int64_t>(table)).c_str(),
                recordBytes(version), withThousands(static_cast<int64_t>(data)).c_str());
    // Both ratios print 0.00 for a cloud without points instead of dividing by zero.
    std::printf("  per point    %.2f bytes of point data, %.2f bytes of file\n", points ? double(data) / points : 0.0,
                points ? double(fileBytes) / points : 0.0);
    std::printf("  level        nodes         points\n");
    for (size_t d = 0; d < levelNodes.size(); ++d)
        std::printf("  %5zu %12s %14s\n", d, withThousands(levelNodes[d]).c_str(), withThousands(levelPoints[d]).c_str());
    return 0;
}

} // namespace qrn
