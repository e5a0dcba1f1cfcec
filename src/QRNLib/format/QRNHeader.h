#pragma once
// The 124-byte header at the start of every QRN file.
#include <array>
#include <cstdint>

namespace tarnix {

class QRNHeader {
public:
    static constexpr int32_t kMagic = 19800707;
    static constexpr int32_t kLegacyMagic = 1;
    static constexpr int kLength = 124;

    virtual ~QRNHeader() = default;

    // Decodes the fields from 124 bytes.
    void parse(const uint8_t* bytes);
    // Writes the 124-byte form.
    void serialise(uint8_t* out) const;

    // Node record size of a version: 14 for 17, 21 for 18 and 200, else 17.
    static int recordSize(int version);
    static bool knownVersion(int version);
    static bool splatVersion(int version) { return version == 21 || version == 31 || version == 200; }

    int32_t magic = kMagic;
    int32_t version = 20;
    int32_t nodeCount = 0;
    int64_t pointCount = 0;
    double minX = 0, minY = 0, minZ = 0, maxX = 0, maxY = 0, maxZ = 0;
    std::array<uint64_t, 7> reserved{};
    int32_t headerLength = kLength;
    std::array<uint8_t, kLength> raw{};
};

} // namespace tarnix
