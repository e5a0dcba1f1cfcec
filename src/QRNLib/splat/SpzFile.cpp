#include "splat/SpzFile.h"

#include "format/ByteIO.h"
#include "splat/FileBytes.h"
#include "splat/Gzip.h"
#include "splat/PagePopulator.h"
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

// What a header declares, once it has been checked.
struct SpzHeader {
    uint32_t version = 0;
    uint32_t count = 0;
    int degree = 0;
    int fixedPointBits = 0;
    uint8_t flags = 0;
    bool half() const { return version == 1; }
    uint64_t positionBytes() const { return uint64_t{count} * (half() ? 6 : 9); }
    uint64_t shBytes() const { return 3 * static_cast<uint64_t>(shCoefficientsForDegree(degree)) * count; }
    uint64_t contentBytes() const { return kSpzHeaderSize + positionBytes() + 10 * uint64_t{count} + shBytes(); }
};

// Reads and checks the header. `maxContent` bounds what the source can
// hold, so that a header promising more than that is refused before
// anything is allocated. A source that fails (damaged gzip data) ends the
// read without a message: its own failure is the whole story.
template <class Source>
bool readHeader(Source& source, uint64_t maxContent, SpzHeader& h)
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
    if (h.version < 1 || h.version > 2) {
        logFault("[SPZ ERROR] deserializePackedGaussians: version not supported: %u\n", h.version);
        return false;
    }
    if (h.count > kMaxPoints) {
        logFault("[SPZ ERROR] deserializePackedGaussians: Too many points: %u\n", h.count);
        return false;
    }
    if (h.degree > kMaxShDegree) {
        logFault("[SPZ ERROR] deserializePackedGaussians: Unsupported SH degree: %d\n", h.degree);
        return false;
    }
    if (h.contentBytes() > maxContent) {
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

// The content must end after its arrays: one more byte means the stream is
// longer than its header says (and stops a gzip bomb after that byte).
template <class Source>
bool atEnd(Source& source, uint32_t count)
{
    uint8_t extra;
    if (source.read(&extra, 1) != 0) {
        logFault("[SPZ ERROR] deserializePackedGaussians: more data than %u points need\n", count);
        return false;
    }
    return !source.failed();
}

template <class Source>
bool deserializeFrom(Source& source, uint64_t maxContent, PackedSplats& packed)
{
    SpzHeader h;
    if (!readHeader(source, maxContent, h)) return false;
    packed.numPoints = static_cast<int>(h.count);
    packed.shDegree = h.degree;
    packed.fixedPointBits = h.fixedPointBits;
    packed.flags = h.flags;
    packed.usesFloat16 = h.half();
    const uint64_t n = h.count;
    Array<uint8_t>* arrays[] = {&packed.positions, &packed.alphas,    &packed.colors,
                                &packed.scales,    &packed.rotations, &packed.sh};
    const uint64_t sizes[] = {h.positionBytes(), n, 3 * n, 3 * n, 3 * n, h.shBytes()};
    for (int a = 0; a < 6; ++a) {
        arrays[a]->resize(sizes[a]);
        if (!readExactly(source, arrays[a]->data(), sizes[a])) return false;
    }
    return atEnd(source, h.count);
}

// Inflates one array of `units` values of `unitBytes` each piece by piece
// into `staging` and hands every piece to `expand(bytes, units, first)`,
// so the packed array never exists whole and each piece is expanded while
// it is still in cache.
template <class Expand>
bool streamArray(GzipReader& source, Array<uint8_t>& staging, size_t units, size_t unitBytes, Expand&& expand)
{
    const size_t perPiece = staging.size() / unitBytes;
    for (size_t done = 0; done < units;) {
        const size_t n = std::min(perPiece, units - done);
        if (!readExactly(source, staging.data(), n * unitBytes)) return false;
        expand(staging.data(), n, done);
        done += n;
    }
    return true;
}

// Gunzips, checks and expands SPZ content straight into `cloud`.
bool streamInto(GzipReader& source, uint64_t maxContent, GaussianCloud& cloud)
{
    SpzHeader h;
    if (!readHeader(source, maxContent, h)) return false;
    const size_t n = h.count;
    const size_t shPerPoint = 3 * static_cast<size_t>(shCoefficientsForDegree(h.degree));
    cloud.resize(static_cast<int>(h.count), h.degree);
    cloud.flags = h.flags;
    // The arrays are filled in file order while their pages are made
    // resident ahead of the decoder.
    PagePopulator pages({{cloud.positions.data(), 4 * cloud.positions.size()},
                         {cloud.alphas.data(), 4 * cloud.alphas.size()},
                         {cloud.colors.data(), 4 * cloud.colors.size()},
                         {cloud.scales.data(), 4 * cloud.scales.size()},
                         {cloud.rotations.data(), 4 * cloud.rotations.size()},
                         {cloud.sh.data(), 4 * cloud.sh.size()}},
                        false);
    // 63 KiB: a whole number of every unit size (1, 2, 3, 6, 9) that stays in L2.
    Array<uint8_t> staging(63 * 1024);
    float* pos = cloud.positions.data();
    const int bits = h.fixedPointBits;
    const bool ok =
        (h.half() ? streamArray(source, staging, 3 * n, 2,
                                [&](const uint8_t* b, size_t k, size_t at) { unpackHalfPositions(b, k, pos + at); })
                  : streamArray(source, staging, 3 * n, 3,
                                [&](const uint8_t* b, size_t k, size_t at) { unpackPositions(b, k, bits, pos + at); })) &&
        streamArray(source, staging, n, 1,
                    [&](const uint8_t* b, size_t k, size_t at) { unpackAlphas(b, k, cloud.alphas.data() + at); }) &&
        streamArray(source, staging, 3 * n, 1,
                    [&](const uint8_t* b, size_t k, size_t at) { unpackColours(b, k, cloud.colors.data() + at); }) &&
        streamArray(source, staging, 3 * n, 1,
                    [&](const uint8_t* b, size_t k, size_t at) { unpackScales(b, k, cloud.scales.data() + at); }) &&
        streamArray(source, staging, n, 3,
                    [&](const uint8_t* b, size_t k, size_t at) {
                        unpackRotations(b, k, cloud.rotations.data() + 4 * at);
                    }) &&
        streamArray(source, staging, shPerPoint * n, 1,
                    [&](const uint8_t* b, size_t k, size_t at) { unpackSh(b, k, cloud.sh.data() + at); });
    return ok && atEnd(source, h.count);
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

bool loadSpz(const uint8_t* gzipped, size_t size, GaussianCloud& cloud)
{
    clear(cloud);
    GzipReader source(gzipped, size);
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
    // The largest valid content is 16 + 10,000,000 x 64 bytes; gzip adds
    // well under 1% to content it cannot compress.
    constexpr uint64_t kMaxFileBytes = uint64_t{700} << 20;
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
    return loadSpz(bytes.data(), bytes.size(), cloud);
}

GaussianCloud readSpzFile(const std::string& utf8Path)
{
    GaussianCloud cloud;
    readSpz(utf8Path, cloud);
    return cloud;
}

bool writeSpzFile(const GaussianCloud& cloud, const std::string& utf8Path)
{
    Array<uint8_t> bytes;
    if (!saveSpz(cloud, bytes)) return false;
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
