/*
 * Reads and writes version-4 SPZ bytes. The layout is a fixed header, optional extension records,
 * a table of contents with one (compressed, inflated) size pair per stream, and then the zstd
 * streams back to back in table order. The loader checks every header field, walks the extensions
 * and checks each table entry against the end of the file and against the array size the header
 * implies. It also vets each zstd frame, all before anything is allocated. Only then does it give
 * expandArrays an inflate callback, which decompresses one stream at a time into a shared scratch
 * buffer read through a StreamSource. The writer packs the cloud, replaces the rotation bytes with
 * smallest-three words, compresses every array into one buffer sized from the zstd bounds, and
 * trims that buffer.
 */
#include "splat/SpzVersion4.h"

#include "format/ByteIO.h"
#include "splat/SpzArrays.h"
#include "splat/SpzFile.h"
#include "platform/Log.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace tarnix::spz {

namespace {

// Bit 1 of header byte 14 means extension records lie between the header and the table of
// contents; the loader skips them and the writer never sets the bit.
constexpr uint8_t kFlagExtensions = 0x2;
// Each table entry is two little-endian u64s: the compressed size, then the inflated size.
constexpr size_t kTocEntryBytes = 16;
// zstd never inflates by more than this: a 128 KiB block of one repeated
// byte takes at least four bytes.
constexpr uint64_t kMaxZstdRatio = 32768;

// An inflated stream read in place, or the reason it could not be inflated.
struct StreamSource {
    const uint8_t* data = nullptr;
    size_t left = 0;
    const char* error = nullptr;
    // Copies up to n bytes and advances; a return below n means the stream is used up, and after a
    // refusal left is 0, so every read returns 0.
    size_t read(uint8_t* out, size_t n)
    {
        n = std::min(n, left);
        if (n) std::memcpy(out, data, n);
        data += n;
        left -= n;
        return n;
    }
    bool failed() const { return error != nullptr; }
    // Returns itself so that the inflate callback can mark the failure and return the source in
    // one statement.
    StreamSource& refuse(const char* why)
    {
        error = why;
        return *this;
    }
};

// The file offset is not in the table; it is the sum of the compressed sizes of the streams before
// this one.
struct Stream {
    uint64_t at = 0;  // offset in the file
    uint64_t compressed = 0;
    uint64_t inflated = 0;
};

// Walks the extension records between the header and the table; every
// record must end within that zone.
bool skipExtensions(const uint8_t* bytes, uint64_t from, uint64_t to, const char* name)
{
    // Each record has an 8-byte head whose bytes 4 to 7 hold the payload length; the first four
    // bytes are not read here.
    for (uint64_t at = from; at < to;) {
        if (to - at < 8) {
            logFault("[SPZ ERROR] %s: extension record at byte %llu is cut short by the table of contents\n", name,
                     static_cast<unsigned long long>(at));
            return false;
        }
        const uint32_t length = loadLE<uint32_t>(bytes + at + 4);
        // The subtraction cannot wrap because at least 8 bytes remain at this point; for example,
        // 20 bytes left with a length of 13 fails, since 13 > 12.
        if (length > to - at - 8) {
            logFault("[SPZ ERROR] %s: extension record at byte %llu of %u bytes runs past the header zone\n", name,
                     static_cast<unsigned long long>(at), length);
            return false;
        }
        at += 8 + uint64_t{length};
    }
    return true;
}

} // namespace

bool loadSpzVersion4(const uint8_t* bytes, size_t size, GaussianCloud& cloud, const char* name)
{
    if (size < kSpzVersion4HeaderSize) {
        logFault("[SPZ ERROR] %s: %llu bytes cannot hold a version-4 header\n", name,
                 static_cast<unsigned long long>(size));
        return false;
    }
    SpzLayout h;
    h.version = loadLE<uint32_t>(bytes + 4);
    h.count = loadLE<uint32_t>(bytes + 8);
    h.degree = bytes[12];
    h.fixedPointBits = bytes[13];
    const uint8_t flags = bytes[14];
    h.flags = flags & kFlagAntialiased;
    // Byte 15 counts the table entries, and the u32 at byte 16 is the table's offset in the file.
    const unsigned streams = bytes[15];
    const uint64_t toc = loadLE<uint32_t>(bytes + 16);
    if (h.version != kSpzVersion4) {
        logFault("[SPZ ERROR] %s: version not supported: %u\n", name, h.version);
        return false;
    }
    if (h.count > kMaxPoints) {
        logFault("[SPZ ERROR] %s: Too many points: %u\n", name, h.count);
        return false;
    }
    if (h.degree > kMaxStoredShDegree) {
        logFault("[SPZ ERROR] %s: Unsupported SH degree: %d\n", name, h.degree);
        return false;
    }
    if (h.fixedPointBits > 23) {
        logFault("[SPZ ERROR] %s: %d fractional position bits, at most 23 fit\n", name, h.fixedPointBits);
        return false;
    }
    // Without harmonics the last stream may be left out.
    const unsigned needed = h.degree == 0 ? 5 : 6;
    // A degree-0 file may have 5 streams, which leaves the harmonics entry out.
    if (streams < needed) {
        logFault("[SPZ ERROR] %s: %u streams, degree %d needs %u\n", name, streams, h.degree, needed);
        return false;
    }
    // Dividing the room by 16, rather than multiplying the stream count, cannot overflow; with
    // size 100 and the table at 60, 40 bytes hold 2 entries, so 3 streams fail.
    if (toc < kSpzVersion4HeaderSize || toc > size || (size - toc) / kTocEntryBytes < streams) {
        logFault("[SPZ ERROR] %s: table of contents at byte %llu with %u entries lies outside the file of %llu bytes\n",
                 name, static_cast<unsigned long long>(toc), streams, static_cast<unsigned long long>(size));
        return false;
    }
    if ((flags & kFlagExtensions) && !skipExtensions(bytes, kSpzVersion4HeaderSize, toc, name)) return false;

    // Zero-initialised, so an entry the file leaves out stays {0, 0, 0} and both passes below
    // treat it as an empty array.
    std::array<Stream, kArrayCount> table{};
    uint64_t at = toc + kTocEntryBytes * streams;
    for (unsigned s = 0; s < streams; ++s) {
        Stream entry;
        entry.at = at;
        entry.compressed = loadLE<uint64_t>(bytes + toc + kTocEntryBytes * s);
        entry.inflated = loadLE<uint64_t>(bytes + toc + kTocEntryBytes * s + 8);
        // at never exceeds size: it starts within the file by the check above, and each step adds
        // at most size - at, so this subtraction cannot wrap.
        if (entry.compressed > size - at) {
            logFault("[SPZ ERROR] %s: stream %u (%s) of %llu bytes runs past the end of the file\n", name, s,
                     arrayName(static_cast<int>(s)), static_cast<unsigned long long>(entry.compressed));
            return false;
        }
        at += entry.compressed;
        // Extra streams are still bounds-checked so that the running offset stays right, but their
        // sizes are not checked and they are never read.
        if (s >= kArrayCount) continue;  // streams after the arrays are not read
        if (entry.inflated != h.arrayBytes(static_cast<int>(s))) {
            logFault("[SPZ ERROR] %s: stream %u (%s) states %llu bytes, %u points need %llu\n", name, s,
                     arrayName(static_cast<int>(s)), static_cast<unsigned long long>(entry.inflated), h.count,
                     static_cast<unsigned long long>(h.arrayBytes(static_cast<int>(s))));
            return false;
        }
        table[s] = entry;
    }

    // Every stream is one whole zstd frame that could inflate to its stated
    // size, checked before the cloud is allocated.
    for (int a = 0; a < kArrayCount; ++a) {
        const Stream& stream = table[a];
        if (stream.inflated == 0 && stream.compressed == 0) continue;  // an empty array may be no bytes at all
        const uint8_t* from = bytes + stream.at;
        // This measures only the first frame, so the equality test below rejects trailing bytes or
        // a second frame inside the stream.
        const size_t frame = ZSTD_findFrameCompressedSize(from, stream.compressed);
        const unsigned long long stated = ZSTD_getFrameContentSize(from, stream.compressed);
        const char* why = nullptr;
        if (ZSTD_isError(frame) || stated == ZSTD_CONTENTSIZE_ERROR) why = "its zstd frame is damaged or cut short";
        else if (frame != stream.compressed) why = "bytes follow its zstd frame";
        else if (stated != ZSTD_CONTENTSIZE_UNKNOWN && stated != stream.inflated)
            why = "its frame states another size than the table of contents";
        else if (stream.inflated / kMaxZstdRatio > stream.compressed)
            why = "it is too short to inflate to its stated size";
        if (why) {
            logFault("[SPZ ERROR] %s: stream %d (%s) is refused: %s\n", name, a, arrayName(a), why);
            return false;
        }
    }

    // Each stream is inflated in one call into a scratch buffer of exactly
    // its stated size (a frame that would write more fails), then expanded
    // from there while the next one waits: the fastest way through zstd,
    // at the cost of one packed array of memory.
    ZSTD_DCtx* context = ZSTD_createDCtx();
    if (!context) {
        logFault("[SPZ ERROR] %s: no memory for a zstd decoder\n", name);
        return false;
    }
    Array<uint8_t> scratch;
    StreamSource source;
    const auto inflate = [&](int a) -> StreamSource& {
        source = StreamSource();
        const Stream& stream = table[a];
        if (stream.inflated == 0 && stream.compressed == 0) return source;  // an empty array may be no bytes at all
        const uint8_t* from = bytes + stream.at;
        // The scratch buffer is reused for every stream, so each inflate overwrites the bytes of
        // the previous array.
        scratch.resize(stream.inflated);
        // The output capacity is exactly the stated size, so a frame that would write more reports
        // dstSize_tooSmall instead of growing the buffer.
        const size_t got = ZSTD_decompressDCtx(context, scratch.data(), scratch.size(), from, stream.compressed);
        if (ZSTD_isError(got))
            return source.refuse(ZSTD_getErrorCode(got) == ZSTD_error_dstSize_tooSmall
                                     ? "it inflates to more bytes than stated"
                                     : "its zstd data is damaged");
        if (got != stream.inflated) return source.refuse("it inflates to fewer bytes than stated");
        source.data = scratch.data();
        source.left = got;
        return source;
    };
    // expandArrays is given the header, the inflate callback and a callback taking the index of an
    // array it could not fill; that callback reports source.error after a refusal, or else a short
    // stream.
    const bool filled = expandArrays(
        h, inflate,
        [&](int a) {
            logFault("[SPZ ERROR] %s: stream %d (%s) is refused: %s\n", name, a, arrayName(a),
                     source.failed() ? source.error : "it inflates to fewer bytes than stated");
        },
        cloud);
    // The decoder is freed whether or not the expansion succeeded, since filled is returned only
    // after this.
    ZSTD_freeDCtx(context);
    return filled;
}

bool saveSpzVersion4(const GaussianCloud& cloud, Array<uint8_t>& out, int level)
{
    const char* failed = nullptr;
    // packGaussians indexes the cloud's arrays by its counts, so they must agree before packing.
    if (!cloud.consistent(&failed)) {
        logFault("[SPZ: ERROR] Check failed: %s\n", failed);
        return false;
    }
    if (static_cast<uint64_t>(cloud.numPoints) > kMaxPoints) {
        logFault("[SPZ ERROR] saveSpz: Too many points: %d\n", cloud.numPoints);
        return false;
    }
    PackedSplats packed;
    if (!packGaussians(cloud, packed)) return false;
    const size_t n = static_cast<size_t>(cloud.numPoints);
    // Rotations as "smallest three" words in place of the three bytes.
    Array<uint8_t> rotations(4 * n);
    // Taken from the float quaternions, 4 floats in and 4 bytes out per point, not from the three
    // packed rotation bytes.
    for (size_t i = 0; i < n; ++i) storeLE<uint32_t>(&rotations[4 * i], quantiseSmallestThree(&cloud.rotations[4 * i]));
    // This order gives each array its stream index and its table slot.
    const Array<uint8_t>* arrays[kArrayCount] = {&packed.positions, &packed.alphas,  &packed.colors,
                                                 &packed.scales,    &rotations,      &packed.sh};
    const size_t tocAt = kSpzVersion4HeaderSize;
    // With room for the compressBound of every array, no compression call below can run out of
    // space.
    size_t bound = tocAt + kTocEntryBytes * kArrayCount;
    for (const auto* a : arrays) bound += ZSTD_compressBound(a->size());
    // The buffer is zero-filled, so header bytes not written below stay 0.
    out.assign(bound, 0);
    uint8_t* header = out.data();
    storeLE<uint32_t>(header, kSpzMagic);
    storeLE<uint32_t>(header + 4, kSpzVersion4);
    storeLE<uint32_t>(header + 8, static_cast<uint32_t>(n));
    header[12] = static_cast<uint8_t>(packed.shDegree);
    header[13] = static_cast<uint8_t>(packed.fixedPointBits);
    header[14] = packed.flags & kFlagAntialiased;
    // All arrays are always written, even an empty harmonics array, which still compresses to a
    // short frame.
    header[15] = kArrayCount;
    // The table follows the header directly, so no extension records are written and the extension
    // flag stays clear.
    storeLE<uint32_t>(header + 16, static_cast<uint32_t>(tocAt));
    ZSTD_CCtx* context = ZSTD_createCCtx();
    if (!context) {
        logFault("[SPZ ERROR] saveSpz: no memory for a zstd compressor\n");
        return false;
    }
    size_t at = tocAt + kTocEntryBytes * kArrayCount;
    bool ok = true;
    for (int a = 0; a < kArrayCount && ok; ++a) {
        // Each array becomes one whole zstd frame at the requested level, written right after the
        // previous one.
        const size_t written =
            ZSTD_compressCCtx(context, out.data() + at, out.size() - at, arrays[a]->data(), arrays[a]->size(), level);
        if (ZSTD_isError(written)) {
            logFault("[SPZ ERROR] saveSpz: compression failed: %s\n", ZSTD_getErrorName(written));
            ok = false;
            break;
        }
        storeLE<uint64_t>(out.data() + tocAt + kTocEntryBytes * a, written);
        storeLE<uint64_t>(out.data() + tocAt + kTocEntryBytes * a + 8, arrays[a]->size());
        at += written;
    }
    ZSTD_freeCCtx(context);
    if (!ok) return false;
    // Trims the unused tail of the bound-sized buffer, leaving exactly the header, the table and
    // the frames.
    out.resize(at);
    return true;
}

} // namespace tarnix::spz
