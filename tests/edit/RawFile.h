/*
 * Parses the file at fixed byte offsets. readBytes loads the whole file. rawNodes reads the node
 * count at byte 8 and then one 17-byte entry per node. rawRecords takes one of those entries and
 * uses its dataOffset and storedCount to unpack that node's 17-byte point records. memcpy copies
 * each multi-byte field byte by byte, whatever the alignment.
 */
#pragma once
// Reads a version-20 QRN file's node records and point records straight
// from its bytes, for checks independent of the engine.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace qrntest {

struct RawNode {
    uint32_t pointCount, storedCount;
    uint64_t dataOffset;
};

struct RawRecord {
    float x, y, z;
    uint8_t r, g, b, i, c;
    // Compares positions only, with exact float equality; colour and the last two bytes are
    // ignored.
    bool samePlace(const RawRecord& o) const { return x == o.x && y == o.y && z == o.z; }
};

inline std::vector<uint8_t> readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<RawNode> rawNodes(const std::vector<uint8_t>& f)
{
    int32_t count;
    std::memcpy(&count, f.data() + 8, 4);  // after magic and version
    std::vector<RawNode> nodes;
    for (int32_t n = 0; n < count; ++n) {
        // Node entries start at byte 124, 17 bytes each; the entry's byte 0 is skipped, then come
        // pointCount, storedCount and the 8-byte dataOffset.
        const uint8_t* r = f.data() + 124 + 17 * size_t(n);
        RawNode node;
        std::memcpy(&node.pointCount, r + 1, 4);
        std::memcpy(&node.storedCount, r + 5, 4);
        std::memcpy(&node.dataOffset, r + 9, 8);
        nodes.push_back(node);
    }
    return nodes;
}

// The node's `storedCount` records.
inline std::vector<RawRecord> rawRecords(const std::vector<uint8_t>& f, const RawNode& node)
{
    std::vector<RawRecord> out(node.storedCount);
    for (uint32_t k = 0; k < node.storedCount; ++k) {
        // Record k starts 17 * k bytes past dataOffset; for k = 3 that is 51 bytes in, with red at
        // 63.
        const uint8_t* p = f.data() + node.dataOffset + 17 * size_t(k);
        std::memcpy(&out[k].x, p, 4);
        std::memcpy(&out[k].y, p + 4, 4);
        std::memcpy(&out[k].z, p + 8, 4);
        out[k].r = p[12];
        out[k].g = p[13];
        out[k].b = p[14];
        out[k].i = p[15];
        out[k].c = p[16];
    }
    return out;
}

} // namespace qrntest
