#include "splat/SpzFile.h"

#include "format/ByteIO.h"
#include "splat/FileBytes.h"
#include "splat/Gzip.h"
#include "splat/SpzArrays.h"
#include "splat/SpzVersion4.h"
#include "splat/SpzPack.h"
#include "platform/Log.h"

#include <algorithm>
#include <cstring>

namespace tarnix::spz {

namespace {

#define SPZ_CHECK(condition)                                                                              \
    do {                                                                                                   \
        if (!(condition)) {                                                                                \
            logFault("[SPZ: ERROR] Check failed: %s:%d: %s\n", "SpzFile.cpp", __LINE__, #condition); \
            return false;                                                                                  \
        }                                                                                                  \
    } while (0)

// Uncompressed bytes read in place, for content that is not gzipped.
class MemorySource {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), left_(data ? size : 0) {}
    size_t read(uint8_t* out, size_t n)
    {
        n = std::min(n, left_);
        if (n) std::memcpy(out, data_, n);
        data_ += n;
        left_ -= n;
        return n;
    }
    bool failed() const { return false; }

private:
    const uint8_t* data_;
    size_t left_;
};

// Reads and checks the 16-byte header of the legacy layout. `maxContent`
// bounds what the source can hold, so that a header promising more than
// that is refused before anything is allocated. `packedOnly` is set for
// the PackedSplats form, which holds versions 1 and 2. A source that fails
// (damaged gzip data) ends the read without a message: its own failure is
// the whole story.
template <class Source>
bool readHeader(Source& source, uint64_t maxContent, bool packedOnly, SpzLayout& h)
{
    uint8_t header[kSpzHeaderSize];
    const size_t got = source.read(header, sizeof header);
    if (source.failed()) return false;
    if (got < sizeof header || loadLE<uint32_t>(header) != kSpzMagic) {
        logFault("[SPZ ERROR] deserializePackedGaussians: header not found\n");
        return false;
    }
    h.version = loadLE<uint32_t>(header + 4);
    h.count = loadLE<uint32_t>(header + 8);
    h.degree = header[12];
    h.fixedPointBits = header[13];
    h.flags = header[14] & kFlagAntialiased;
    if (h.version < 1 || h.version > (packedOnly ? 2u : 3u)) {
        logFault("[SPZ ERROR] deserializePackedGaussians: version not supported: %u\n", h.version);
        return false;
    }
    if (h.count > kMaxPoints) {
        logFault("[SPZ ERROR] deserializePackedGaussians: Too many points: %u\n", h.count);
        return false;
    }
    // Version 3 may carry degree 4.
    if (h.degree > (h.version >= 3 ? kMaxStoredShDegree : kMaxShDegree)) {
        logFault("[SPZ ERROR] deserializePackedGaussians: Unsupported SH degree: %d\n", h.degree);
        return false;
    }
    if (kSpzHeaderSize + h.arraysBytes() > maxContent) {
        logFault("[SPZ ERROR] deserializePackedGaussians: read error\n");
        return false;
    }
    return true;
}

// Reads `bytes` from the source into `out`; a short read is reported
// unless the source failed.
template <class Source>
bool readExactly(Source& source, uint8_t* out, size_t bytes)
{
    if (source.read(out, bytes) == bytes) return true;
    if (!source.failed()) logFault("[SPZ ERROR] deserializePackedGaussians: read error\n");
    return false;
}

template <class Source>
bool deserializeFrom(Source& source, uint64_t maxContent, PackedSplats& packed)
{
    SpzLayout h;
    if (!readHeader(source, maxContent, true, h)) return false;
    packed.numPoints = static_cast<int>(h.count);
    packed.shDegree = h.degree;
    packed.fixedPointBits = h.fixedPointBits;
    packed.flags = h.flags;
    packed.usesFloat16 = h.half();
    Array<uint8_t>* arrays[] = {&packed.positions, &packed.alphas,    &packed.colors,
                                &packed.scales,    &packed.rotations, &packed.sh};
    for (int a = 0; a < kArrayCount; ++a) {
        arrays[a]->resize(h.arrayBytes(a));
        if (!readExactly(source, arrays[a]->data(), arrays[a]->size())) return false;
    }
    // Whatever follows the arrays (extension records, padding, another
    // gzip member) is not read.
    return true;
}

// Gunzips, checks and expands legacy SPZ content straight into `cloud`.
// Inflating stops after the arrays: bytes after them (version-3 extension
// records, padding, another gzip member) are never inflated, so they cost
// nothing and cannot make a valid file fail. When the arrays end their gzip
// member, its checksum is still verified.
bool streamInto(GzipReader& source, uint64_t maxContent, GaussianCloud& cloud)
{
    SpzLayout h;
    if (!readHeader(source, maxContent, false, h)) return false;
    return expandArrays(
               h, [&](int) -> GzipReader& { return source; },
               [&](int) {
                   if (!source.failed()) logFault("[SPZ ERROR] deserializePackedGaussians: read error\n");
               },
               cloud) &&
           source.verifyMemberEnd();
}

void clear(GaussianCloud& cloud)
{
    cloud = GaussianCloud();
}

} // namespace

Array<uint8_t> serializePackedGaussians(const PackedSplats& packed)
{
    Array<uint8_t> bytes(kSpzHeaderSize);
    storeLE<uint32_t>(bytes.data(), kSpzMagic);
    storeLE<uint32_t>(bytes.data() + 4, packed.usesFloat16 ? 1 : kSpzVersion);
    storeLE<uint32_t>(bytes.data() + 8, static_cast<uint32_t>(packed.numPoints));
    bytes[12] = static_cast<uint8_t>(packed.shDegree);
    bytes[13] = static_cast<uint8_t>(packed.fixedPointBits);
    bytes[14] = packed.flags & kFlagAntialiased;
    bytes[15] = 0;
    for (const Array<uint8_t>* a :
         {&packed.positions, &packed.alphas, &packed.colors, &packed.scales, &packed.rotations, &packed.sh})
        bytes.insert(bytes.end(), a->begin(), a->end());
    return bytes;
}

bool deserializePackedGaussians(const uint8_t* data, size_t size, PackedSplats& packed)
{
    MemorySource source(data, size);
    return deserializeFrom(source, size, packed);
}

bool saveSpz(const GaussianCloud& cloud, Array<uint8_t>& gzipped)
{
    SPZ_CHECK(cloud.numPoints >= 0);
    SPZ_CHECK(cloud.numPoints <= static_cast<int>(kMaxPoints));
    SPZ_CHECK(cloud.shDegree >= 0 && cloud.shDegree <= 3);
    const size_t n = static_cast<size_t>(cloud.numPoints);
    const size_t shDim = static_cast<size_t>(shCoefficientsForDegree(cloud.shDegree));
    SPZ_CHECK(cloud.positions.size() == n * 3);
    SPZ_CHECK(cloud.scales.size() == n * 3);
    SPZ_CHECK(cloud.rotations.size() == n * 4);
    SPZ_CHECK(cloud.alphas.size() == n);
    SPZ_CHECK(cloud.colors.size() == n * 3);
    SPZ_CHECK(cloud.sh.size() == n * shDim * 3);

    PackedSplats packed;
    if (!packGaussians(cloud, packed)) return false;
    // The header and arrays go to the compressor one after the other, the
    // same stream as their concatenation without building it.
    uint8_t header[kSpzHeaderSize] = {};
    storeLE<uint32_t>(header, kSpzMagic);
    storeLE<uint32_t>(header + 4, kSpzVersion);
    storeLE<uint32_t>(header + 8, static_cast<uint32_t>(packed.numPoints));
    header[12] = static_cast<uint8_t>(packed.shDegree);
    header[13] = static_cast<uint8_t>(packed.fixedPointBits);
    header[14] = packed.flags;
    const size_t content = kSpzHeaderSize + packed.positions.size() + packed.alphas.size() + packed.colors.size() +
                           packed.scales.size() + packed.rotations.size() + packed.sh.size();
    GzipWriter writer(gzipped, -1, content);
    writer.write(header, sizeof header);
    for (const Array<uint8_t>* a :
         {&packed.positions, &packed.alphas, &packed.colors, &packed.scales, &packed.rotations, &packed.sh})
        writer.write(a->data(), a->size());
    if (!writer.finish()) {
        logFault("[SPZ ERROR] saveSpz: compression failed\n");
        return false;
    }
    return true;
}

bool loadSpz(const uint8_t* bytes, size_t size, GaussianCloud& cloud, const char* name)
{
    clear(cloud);
    if (size >= 4 && bytes && loadLE<uint32_t>(bytes) == kSpzMagic) {
        if (!loadSpzVersion4(bytes, size, cloud, name)) {
            clear(cloud);
            return false;
        }
        return true;
    }
    GzipReader source(bytes, size);
    if (!streamInto(source, maxInflatedSize(size), cloud)) {
        clear(cloud);
        return false;
    }
    return true;
}

bool readSpz(const std::string& utf8Path, GaussianCloud& cloud)
{
    clear(cloud);
    Array<uint8_t> bytes;
    // The largest valid content is 16 + 10,000,000 x 92 bytes (degree 4
    // with four-byte rotations); compression adds well under 1% to content
    // it cannot compress.
    constexpr uint64_t kMaxFileBytes = uint64_t{1} << 30;
    switch (readFileBytes(utf8Path, bytes, kMaxFileBytes)) {
    case FileRead::CannotOpen:
        logFault("[SPZ ERROR] Unable to open: %s\n", utf8Path.c_str());
        return false;
    case FileRead::TooLarge:
        logFault("[SPZ ERROR] %s: larger than any SPZ file of %u points\n", utf8Path.c_str(), kMaxPoints);
        return false;
    case FileRead::ReadFailed:
        logFault("[SPZ ERROR] Unable to load data from: %s\n", utf8Path.c_str());
        return false;
    case FileRead::Ok:
        break;
    }
    return loadSpz(bytes.data(), bytes.size(), cloud, utf8Path.c_str());
}

GaussianCloud readSpzFile(const std::string& utf8Path)
{
    GaussianCloud cloud;
    readSpz(utf8Path, cloud);
    return cloud;
}

bool writeSpzFile(const GaussianCloud& cloud, const std::string& utf8Path, int version)
{
    if (version != static_cast<int>(kSpzVersion) && version != static_cast<int>(kSpzVersion4)) {
        logFault("[SPZ ERROR] %s: SPZ version %d cannot be written, only 2 and 4\n", utf8Path.c_str(), version);
        return false;
    }
    Array<uint8_t> bytes;
    if (!(version == static_cast<int>(kSpzVersion4) ? saveSpzVersion4(cloud, bytes) : saveSpz(cloud, bytes)))
        return false;
    switch (writeFileBytes(utf8Path, bytes.data(), bytes.size())) {
    case FileWrite::CannotOpen:
        logFault("[SPZ ERROR] Unable to open for writing: %s\n", utf8Path.c_str());
        return false;
    case FileWrite::WriteFailed:
        logFault("[SPZ ERROR] Failed to write to: %s\n", utf8Path.c_str());
        return false;
    case FileWrite::Ok:
        break;
    }
    return true;
}

} // namespace tarnix::spz
