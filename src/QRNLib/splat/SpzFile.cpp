#include "splat/SpzFile.h"

#include "format/ByteIO.h"
#include "splat/FileBytes.h"
#include "splat/Gzip.h"
#include "splat/SpzPack.h"
#include "splat/SplatMessages.h"

#include <algorithm>
#include <cstring>

namespace tarnix::spz {

namespace {

#define SPZ_CHECK(condition)                                                                              \
    do {                                                                                                   \
        if (!(condition)) {                                                                                \
            splatMessage("[SPZ: ERROR] Check failed: %s:%d: %s\n", "SpzFile.cpp", __LINE__, #condition); \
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

// Reads the header and arrays from `source` straight into `packed`.
// `maxContent` bounds what the source can hold, so that a header promising
// more than that is refused before anything is allocated. A source that
// fails (damaged gzip data) ends the read without a message: its own
// failure is the whole story.
template <class Source>
bool deserializeFrom(Source& source, uint64_t maxContent, PackedSplats& packed)
{
    uint8_t header[kSpzHeaderSize];
    const size_t got = source.read(header, sizeof header);
    if (source.failed()) return false;
    if (got < sizeof header || loadLE<uint32_t>(header) != kSpzMagic) {
        splatMessage("[SPZ ERROR] deserializePackedGaussians: header not found\n");
        return false;
    }
    const uint32_t version = loadLE<uint32_t>(header + 4);
    const uint32_t count = loadLE<uint32_t>(header + 8);
    const int degree = header[12];
    if (version < 1 || version > 2) {
        splatMessage("[SPZ ERROR] deserializePackedGaussians: version not supported: %u\n", version);
        return false;
    }
    if (count > kMaxPoints) {
        splatMessage("[SPZ ERROR] deserializePackedGaussians: Too many points: %u\n", count);
        return false;
    }
    if (degree > kMaxShDegree) {
        splatMessage("[SPZ ERROR] deserializePackedGaussians: Unsupported SH degree: %d\n", degree);
        return false;
    }
    const bool half = version == 1;
    const uint64_t n = count;
    const uint64_t shBytes = 3 * static_cast<uint64_t>(shCoefficientsForDegree(degree)) * n;
    const uint64_t content = kSpzHeaderSize + n * (half ? 6 : 9) + n + 3 * n + 3 * n + 3 * n + shBytes;
    if (content > maxContent) {
        splatMessage("[SPZ ERROR] deserializePackedGaussians: read error\n");
        return false;
    }
    packed.numPoints = static_cast<int>(count);
    packed.shDegree = degree;
    packed.fixedPointBits = header[13];
    packed.flags = header[14] & kFlagAntialiased;
    packed.usesFloat16 = half;
    Array<uint8_t>* arrays[] = {&packed.positions, &packed.alphas, &packed.colors,
                                &packed.scales,    &packed.rotations, &packed.sh};
    const uint64_t sizes[] = {n * (half ? 6 : 9), n, 3 * n, 3 * n, 3 * n, shBytes};
    for (int a = 0; a < 6; ++a) {
        arrays[a]->resize(sizes[a]);
        if (source.read(arrays[a]->data(), sizes[a]) != sizes[a]) {
            if (!source.failed()) splatMessage("[SPZ ERROR] deserializePackedGaussians: read error\n");
            return false;
        }
    }
    // The content must end here: one more byte means the stream is longer
    // than its header says (and stops a gzip bomb after that byte).
    uint8_t extra;
    if (source.read(&extra, 1) != 0) {
        splatMessage("[SPZ ERROR] deserializePackedGaussians: more data than %u points need\n", count);
        return false;
    }
    return !source.failed();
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
        splatMessage("[SPZ ERROR] saveSpz: compression failed\n");
        return false;
    }
    return true;
}

bool loadSpz(const uint8_t* gzipped, size_t size, GaussianCloud& cloud)
{
    clear(cloud);
    PackedSplats packed;
    GzipReader source(gzipped, size);
    if (!deserializeFrom(source, maxInflatedSize(size), packed)) return false;
    if (!unpackGaussians(packed, cloud)) {
        clear(cloud);
        return false;
    }
    return true;
}

bool readSpz(const std::string& utf8Path, GaussianCloud& cloud)
{
    clear(cloud);
    Array<uint8_t> bytes;
    switch (readFileBytes(utf8Path, bytes)) {
    case FileRead::CannotOpen:
        splatMessage("[SPZ ERROR] Unable to open: %s\n", utf8Path.c_str());
        return false;
    case FileRead::ReadFailed:
        splatMessage("[SPZ ERROR] Unable to load data from: %s\n", utf8Path.c_str());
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
        splatMessage("[SPZ ERROR] Unable to open for writing: %s\n", utf8Path.c_str());
        return false;
    case FileWrite::WriteFailed:
        splatMessage("[SPZ ERROR] Failed to write to: %s\n", utf8Path.c_str());
        return false;
    case FileWrite::Ok:
        break;
    }
    return true;
}

} // namespace tarnix::spz
