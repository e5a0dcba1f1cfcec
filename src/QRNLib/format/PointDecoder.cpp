/*
 * Turns a node's encoded block into points, splats or packed point records for encodings 17, 18,
 * 20, 21, 30, 31 and 200. The constructor checks the block and sets up the layout and a read
 * cursor; for 30 and 31 it first decompresses two streams and, for 31, reads a column header.
 * decodePointsTo, decodeRecords and next all advance that one cursor, so calls must come one after
 * another on one thread, and each continues where the last stopped. Version 30 bulk paths hand the
 * cursor to CPU-specific kernels through streams30 and take it back with keepStreams30. The first
 * error is logged once and marks the decoder failed, after which next always returns false.
 */
#include "format/PointDecoder.h"

#include "format/ByteIO.h"
#include "format/QRNHeader.h"
#include "platform/Cpu.h"
#include "platform/Log.h"

#include <algorithm>
#include <cstdio>

namespace tarnix {

const SplatTables& SplatTables::get()
{
    // Built once on first use; a function-local static initialiser runs once even with concurrent
    // callers.
    static const SplatTables tables = [] {
        SplatTables t;
        for (int b = 0; b < 256; ++b) {
            t.colour[b] = (b / 255.0f - 0.5f) / 0.15f;
            // The clamp keeps the logit finite: byte 0 gives log(0.0001 / 0.9999), about -9.21,
            // not minus infinity.
            const float a = std::clamp(b / 255.0f, 0.0001f, 0.9999f);
            t.opacity[b] = std::log(a / (1.0f - a));
            // Byte 160 gives log-scale 0, a scale of 1.
            t.scale[b] = b * 0.0625f - 10.0f;
            t.unit[b] = b / 127.5f - 1.0f;
        }
        return t;
    }();
    return tables;
}

PointDecoder::PointDecoder(const uint8_t* block, size_t size, double positionScale, int bytesPerPoint,
                           int version, uint32_t pointCount)
    : version_(version),
      fastBits_(TARNIX_HAS_PEXT && platform::fastBitExtract()),
      kernels30_(&v30::kernels(platform::vectorPath()))
{
    // A null block is read as an empty one.
    if (!block) size = 0;
    layout_.block = block;
    cursor_.p1 = block;
    cursor_.e1 = block + size;
    // Versions 18 and 200 multiply Morton components by the scale, the
    // compressed versions divide by it.
    layout_.scale = (version == 30 || version == 31) ? (positionScale > 0 ? 1.0 / positionScale : 0.0)
                                                     : positionScale;
    // With no points the layout stays empty and nothing is marked failed.
    if (pointCount == 0) return;
    switch (version_) {
    case 17: {
        // Five attribute bytes plus three coordinates of m bytes each: bytesPerPoint 11 gives m =
        // 2, anything below 8 or above 17 fails.
        const int m = (bytesPerPoint - 5) / 3;
        if (m < 1 || m > 4) {
            fail("version-17 records must hold 1 to 4 bytes per coordinate");
            break;
        }
        layout_.coordinateBytes = m;
        layout_.recordBytes = bytesPerPoint;
        cursor_.records = static_cast<uint32_t>(std::min<size_t>(pointCount, size / bytesPerPoint));
        break;
    }
    case 20: case 21:
        layout_.recordBytes = version == 20 ? 17 : 236;
        // Never more records than whole records in the block, so reads stay inside it.
        cursor_.records = static_cast<uint32_t>(std::min<size_t>(pointCount, size / layout_.recordBytes));
        break;
    case 18: case 200:
        break;
    case 30: case 31: {
        // The block is a 4-byte little-endian length, the first stream, then the second stream
        // filling the rest.
        if (size < 4) {
            fail("the block is too short for its two streams");
            break;
        }
        const uint32_t first = loadLE<uint32_t>(block);
        // Written as first > size - 4 so the sum cannot overflow; size is at least 4 here.
        if (first > size - 4) {
            fail("the first stream's length passes the end of the block");
            break;
        }
        // Bounds from what a node of this many points can hold: a position
        // varint takes at most 10 bytes, a colour word 5, a column row 22.
        const size_t n = pointCount;
        // Caps on decompressed size, e.g. 1000 points allow 10016 bytes of positions.
        const size_t max1 = n * 10 + 16;
        const size_t max2 = version_ == 30 ? n * 5 + 16 : 88 + n * 22;
        if (!decompressFrame(block + 4, first, max1, stream1_) ||
            !decompressFrame(block + 4 + first, size - 4 - first, max2, stream2_)) {
            fail("a compressed stream is damaged");
            break;
        }
        cursor_.p1 = stream1_.data.get();
        cursor_.e1 = cursor_.p1 + stream1_.size;
        cursor_.p2 = stream2_.data.get();
        cursor_.e2 = cursor_.p2 + stream2_.size;
        if (version_ == 31) {
            // The header is 11 float minimums then 11 float maximums, 88 bytes; rows of 22 bytes
            // follow and only whole rows count.
            if (stream2_.size < 88) {
                fail("the attribute stream is shorter than its column header");
                break;
            }
            const uint8_t* h = stream2_.data.get();
            for (int j = 0; j < 11; ++j) {
                layout_.columnMin[j] = loadLE<float>(h + 4 * j);
                layout_.columnRange[j] = loadLE<float>(h + 44 + 4 * j) - layout_.columnMin[j];
            }
            layout_.columns = h + 88;
            layout_.columnPoints = static_cast<uint32_t>(std::min<size_t>((stream2_.size - 88) / 22, UINT32_MAX));
        }
        break;
    }
    default:
        fail("unknown encoding version");
        break;
    }
}

v30::Streams PointDecoder::streams30() const
{
    return {cursor_.p1, cursor_.e1, cursor_.p2, cursor_.e2, cursor_.morton, cursor_.colour};
}

void PointDecoder::keepStreams30(const v30::Streams& s)
{
    cursor_.p1 = s.p1;
    cursor_.p2 = s.p2;
    cursor_.morton = s.morton;
    cursor_.colour = s.colour;
}

void PointDecoder::decodePointsTo(uint32_t count, double* positions, const double origin[3], uint8_t* attributes)
{
    if (version_ == 30 && !failed_ && positions && attributes && kernels30_->decodeFinal) {
        v30::Streams s = streams30();
        v30::Chunk chunk;
        // A first chunk of up to 7 points brings the position stores to
        // whole cache lines (8 points are 3 lines): a store split across two
        // lines costs two.
        uint32_t lead = 0;
        while (lead < 8 && (reinterpret_cast<uintptr_t>(positions + 3 * size_t{lead}) & 63) != 0) ++lead;
        // With 24-byte points, any 8-byte-aligned address reaches a 64-byte boundary within 7
        // points, e.g. offset 40 needs 1.
        if (lead == 8) lead = 0;  // not even 8-byte aligned: nothing to gain
        uint32_t i = 0;
        while (i < count) {
            const uint32_t want = std::min(count - i, i == 0 && lead ? lead : v30::kChunkPoints);
            const uint32_t got = kernels30_->decodeFinal(s, chunk, want, layout_.scale, origin, positions + 3 * size_t{i},
                                                  attributes + 5 * size_t{i});
            i += got;
            // A short chunk means a stream ran out; no later chunk can succeed.
            if (got < want) break;
        }
        keepStreams30(s);
        if (i == count) return;
        fail("a point stream ended early");
        // Points the streams could not supply are set to the origin with zero attributes, so the
        // arrays are always fully written.
        for (; i < count; ++i) {
            std::copy(origin, origin + 3, positions + 3 * size_t{i});
            std::fill_n(attributes + 5 * size_t{i}, 5, uint8_t{0});
        }
        return;
    }
    decodePoints(count, [&](uint32_t i, double x, double y, double z, const uint8_t* a) {
        if (positions) {
            positions[3 * size_t{i}] = x + origin[0];
            positions[3 * size_t{i} + 1] = y + origin[1];
            positions[3 * size_t{i} + 2] = z + origin[2];
        }
        if (attributes) std::memcpy(attributes + 5 * size_t{i}, a, 5);
    });
}

bool PointDecoder::decodeRecords(uint32_t count, float inverseStep, uint32_t* records)
{
    if (version_ != 30 || failed_ || !records || !kernels30_->decodeRecords) return false;
    // Folding the position scale and the inverse step into one factor lets the kernel go from
    // stream values to 16-bit steps with a single multiply.
    const float factor = static_cast<float>(layout_.scale * inverseStep);
    v30::Streams s = streams30();
    v30::Chunk chunk;
    uint32_t i = 0;
    while (i < count) {
        const uint32_t want = std::min(count - i, v30::kChunkPoints);
        const uint32_t got = kernels30_->decodeRecords(s, chunk, want, factor, records + 3 * size_t{i});
        i += got;
        if (got < want) break;
    }
    keepStreams30(s);
    if (i < count) {
        fail("a point stream ended early");
        std::fill(records + 3 * size_t{i}, records + 3 * size_t{count}, 0u);
    }
    // True whenever this path ran, even cut short; callers read failed() for damage and fall back
    // only on false.
    return true;
}

void PointDecoder::fail(const char* why)
{
    // Only the first failure is logged.
    if (failed_) return;
    failed_ = true;
    if (version_ == 18 || version_ == 200) {
        logFault("Error. Didn't find delimiter\n");
    }
    logError("Node data damaged: %s.\n", why);
}

bool PointDecoder::next(QRNPoint& point)
{
    CoordinateOut pos;
    bool ok = false;
    if (!failed_) {
        switch (version_) {
        case 30: ok = stepPoint<30, false>(layout_, cursor_, pos, point.bytes()); break;
        case 20: ok = stepPoint<20, false>(layout_, cursor_, pos, point.bytes()); break;
        case 18: ok = stepPoint<18, false>(layout_, cursor_, pos, point.bytes()); break;
        case 17: ok = stepPoint<17, false>(layout_, cursor_, pos, point.bytes()); break;
        case 31: ok = stepSplat<31, false>(layout_, cursor_, pos, point.attributes); break;
        case 21: ok = stepSplat<21, false>(layout_, cursor_, pos, point.attributes); break;
        case 200: ok = stepSplat<200, false>(layout_, cursor_, pos, point.attributes); break;
        default: break;
        }
    }
    // An unknown version, an earlier failure or an exhausted stream all land here and mark the
    // point with status -1.
    if (!ok) {
        fail("a stream ended early");
        point.status = -1;
        return false;
    }
    point.status = 1;
    point.x = pos.v[0];
    point.y = pos.v[1];
    point.z = pos.v[2];
    return true;
}

} // namespace tarnix
