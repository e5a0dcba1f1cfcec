/*
 * Converts the 124-byte header to and from its fields, and answers per-version questions about
 * record size and format kind.
 */
#include "format/QRNHeader.h"

#include "format/ByteIO.h"

#include <cstring>

namespace tarnix {

void QRNHeader::parse(const uint8_t* bytes)
{
    // The raw copy is kept alongside the fields; serialise writes from the fields and does not use
    // it.
    std::memcpy(raw.data(), bytes, kLength);
    magic = loadLE<int32_t>(bytes + 0);
    version = loadLE<int32_t>(bytes + 4);
    nodeCount = loadLE<int32_t>(bytes + 8);
    pointCount = loadLE<int64_t>(bytes + 12);
    double* box[6] = {&minX, &minY, &minZ, &maxX, &maxY, &maxZ};
    // The six box doubles fill bytes 20..67, and the seven reserved words fill 68..123, ending
    // exactly at kLength.
    for (int i = 0; i < 6; ++i) *box[i] = loadLE<double>(bytes + 20 + 8 * i);
    for (int i = 0; i < 7; ++i) reserved[i] = loadLE<uint64_t>(bytes + 68 + 8 * i);
}

void QRNHeader::serialise(uint8_t* out) const
{
    storeLE(out + 0, magic);
    storeLE(out + 4, version);
    storeLE(out + 8, nodeCount);
    storeLE(out + 12, pointCount);
    const double box[6] = {minX, minY, minZ, maxX, maxY, maxZ};
    for (int i = 0; i < 6; ++i) storeLE(out + 20 + 8 * i, box[i]);
    for (int i = 0; i < 7; ++i) storeLE(out + 68 + 8 * i, reserved[i]);
}

int QRNHeader::recordSize(int version)
{
    if (version == 17) return 14;
    if (version == 18 || version == 200) return 21;
    // Versions 20, 21, 30 and 31 use 17 bytes, as does any unknown version; knownVersion is what
    // rejects unknown versions.
    return 17;
}

bool QRNHeader::knownVersion(int version)
{
    switch (version) {
    case 17: case 18: case 20: case 21: case 30: case 31: case 200: return true;
    default: return false;
    }
}

} // namespace tarnix
