#pragma once
// Decodes one node block into points. Constructed once per block and used by
// one thread; cursors only move forward. The batch forms decode every point
// of the block into a caller's sink with no per-point allocation or virtual
// call; next() returns one QRNPoint at a time.
//
// Damaged input never reads outside the block: when a stream runs out or
// fails to decompress, the remaining points come out undecoded (zero
// position and attributes) and failed() turns true.
#include "format/Morton.h"
#include "format/PackedRecords.h"
#include "format/QRNPoint.h"
#include "format/Varint.h"
#include "format/Version30Chunk.h"
#include "format/ZstdContext.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__)
#  define TARNIX_INLINE inline __attribute__((always_inline))
#else
#  define TARNIX_INLINE __forceinline
#endif

namespace tarnix {

// Byte-to-float tables of the quantised splat encodings.
struct SplatTables {
    float colour[256];   // (c / 255 - 0.5) / 0.15
    float opacity[256];  // logit of a / 255 clamped to 0.0001 .. 0.9999
    float scale[256];    // s * 0.0625 - 10
    float unit[256];     // b / 127.5 - 1
    static const SplatTables& get();
};

class PointDecoder {
public:
    PointDecoder(const uint8_t* block, size_t size, double positionScale, int bytesPerPoint, int version,
                 uint32_t pointCount);

    // The next point that is not deleted. False (and status -1) when it could
    // not be decoded.
    bool next(QRNPoint& point);

    // Decodes `count` points of a point container in stored order:
    // sink(uint32 i, double x, double y, double z, const uint8_t attr[5]).
    template <class Sink>
    void decodePoints(uint32_t count, Sink&& sink);
    // Decodes `count` points of a splat container:
    // sink(uint32 i, double x, double y, double z, const float attr[56]).
    template <class Sink>
    void decodeSplats(uint32_t count, Sink&& sink);

    // Decodes `count` points of a point container straight into arrays:
    // positions[3i .. 3i + 2] = the node-relative position plus origin,
    // attributes[5i .. 5i + 4] = red, green, blue, intensity,
    // classification. Either array may be null.
    void decodePointsTo(uint32_t count, double* positions, const double origin[3], uint8_t* attributes);

    // Decodes `count` points of a point container straight into 12-byte
    // point records (PackedRecords.h, not selected) with positions in steps
    // as decodePointsQuantised gives them. False, with nothing decoded, when
    // no dedicated kernel serves this block (a version other than 30, or the
    // portable path); use decodePointsQuantised then.
    bool decodeRecords(uint32_t count, float inverseStep, uint32_t* records);

    // As decodePoints and decodeSplats, with positions straight in 16-bit
    // steps of a node's quantisation step (`inverseStep` = 1 / step, 0 for a
    // node without extent), rounded and clamped to 0 .. 65535:
    // sink(uint32 i, uint32 qx, uint32 qy, uint32 qz, attributes).
    template <class Sink>
    void decodePointsQuantised(uint32_t count, float inverseStep, Sink&& sink);
    template <class Sink>
    void decodeSplatsQuantised(uint32_t count, float inverseStep, Sink&& sink);

    bool failed() const { return failed_; }
    int version() const { return version_; }

private:
    // What a step reads but never changes.
    struct Layout {
        const uint8_t* block;
        double scale;            // multiplies Morton components into positions
        int recordBytes;         // fixed-size versions
        int coordinateBytes;     // version 17
        uint32_t columnPoints;   // version 31
        const uint8_t* columns;  // version 31: the planar u16 columns
        float columnMin[11];
        float columnRange[11];
    };
    // What a step moves. The loops keep a copy in locals, so the sink's byte
    // stores cannot force it back to memory after every point.
    struct Cursor {
        const uint8_t* p1;
        const uint8_t* e1;
        const uint8_t* p2;
        const uint8_t* e2;
        uint64_t morton;
        uint32_t index;    // records or column rows consumed
        uint32_t records;  // fixed-size records present in the block
        uint64_t colour;   // version 30 running output bytes (see v30::Streams)
        uint16_t columnTotals[11];
    };

    // Where a step puts a position: node-relative coordinates, or steps of
    // the node's quantisation step.
    struct CoordinateOut {
        double v[3];
        TARNIX_INLINE void components(uint32_t x, uint32_t y, uint32_t z, double scale)
        {
            v[0] = x * scale;
            v[1] = y * scale;
            v[2] = z * scale;
        }
        TARNIX_INLINE void coordinates(double x, double y, double z)
        {
            v[0] = x;
            v[1] = y;
            v[2] = z;
        }
        void zero() { v[0] = v[1] = v[2] = 0; }
        template <class Sink, class A>
        TARNIX_INLINE void emit(Sink& sink, uint32_t i, const A* attr)
        {
            sink(i, v[0], v[1], v[2], attr);
        }
    };
    struct QuantisedOut {
        uint32_t q[3];
        float componentFactor;   // Morton component to steps
        float coordinateFactor;  // coordinate to steps
        TARNIX_INLINE void components(uint32_t x, uint32_t y, uint32_t z, double)
        {
            q[0] = clampStep(static_cast<float>(x) * componentFactor);
            q[1] = clampStep(static_cast<float>(y) * componentFactor);
            q[2] = clampStep(static_cast<float>(z) * componentFactor);
        }
        TARNIX_INLINE void coordinates(double x, double y, double z)
        {
            q[0] = clampStep(static_cast<float>(x) * coordinateFactor);
            q[1] = clampStep(static_cast<float>(y) * coordinateFactor);
            q[2] = clampStep(static_cast<float>(z) * coordinateFactor);
        }
        void zero() { q[0] = q[1] = q[2] = 0; }
        template <class Sink, class A>
        TARNIX_INLINE void emit(Sink& sink, uint32_t i, const A* attr)
        {
            sink(i, q[0], q[1], q[2], attr);
        }
    };

    // Fast: Morton components are extracted with PEXT.
    template <int Version, bool Fast, class Out>
    static bool stepPoint(const Layout& l, Cursor& c, Out& pos, uint8_t* attr);
    template <int Version, bool Fast, class Out>
    static bool stepSplat(const Layout& l, Cursor& c, Out& pos, float* attr);
    template <bool Fast, size_t Slack, class Out>
    static bool mortonStep(Cursor& c, double scale, Out& pos);
    template <int Version, bool Fast, class Out, class Sink>
    void pointLoop(uint32_t count, Out& pos, Sink& sink);
    template <bool Fast, class Out, class Sink>
    void chunkLoop30(uint32_t count, Out& pos, Sink& sink);
    template <class Out, class Sink>
    void finishEarly(uint32_t from, uint32_t count, Out& pos, Sink& sink);
    v30::Streams streams30() const;
    void keepStreams30(const v30::Streams& s);
    template <int Version, bool Fast, class Out, class Sink>
    void splatLoop(uint32_t count, Out& pos, Sink& sink);
    template <class Out, class Sink>
    void points(uint32_t count, Out& pos, Sink& sink);
    template <class Out, class Sink>
    void splats(uint32_t count, Out& pos, Sink& sink);
    void fail(const char* why);

    int version_;
    bool failed_ = false;
    bool fastBits_;
    const v30::Kernels* kernels30_;  // of the vector path taken when constructed
    Layout layout_{};
    Cursor cursor_{};
    ZstdBuffer stream1_, stream2_;
};

template <bool Fast, size_t Slack, class Out>
TARNIX_INLINE bool PointDecoder::mortonStep(Cursor& c, double scale, Out& pos)
{
    uint64_t delta;
    if (!varint::read<Slack>(c.p1, c.e1, delta)) return false;
    c.morton += delta;
    uint32_t x, y, z;
    if constexpr (Fast)
        morton::decodeFast(c.morton, x, y, z);
    else
        morton::decode(c.morton, x, y, z);
    pos.components(x, y, z, scale);
    return true;
}

template <int Version, bool Fast, class Out>
TARNIX_INLINE bool PointDecoder::stepPoint(const Layout& l, Cursor& c, Out& pos, uint8_t* attr)
{
    if constexpr (Version == 30) {
        if (!mortonStep<Fast, ZstdBuffer::kPadding>(c, l.scale, pos)) return false;
        uint64_t word;
        if (!varint::read<ZstdBuffer::kPadding>(c.p2, c.e2, word)) return false;
        c.colour = v30::addBytes(c.colour, v30::colourDeltas(static_cast<uint32_t>(word)));
        for (int k = 0; k < 5; ++k) attr[k] = static_cast<uint8_t>(c.colour >> (8 * k));
        return true;
    } else if constexpr (Version == 20) {
        if (c.index >= c.records) return false;
        const uint8_t* r = l.block + static_cast<size_t>(c.index++) * 17;
        float xyz[3];
        std::memcpy(xyz, r, 12);
        pos.coordinates(xyz[0], xyz[1], xyz[2]);
        std::memcpy(attr, r + 12, 5);
        return true;
    } else if constexpr (Version == 18) {
        while (c.p1 < c.e1) {
            if (!mortonStep<Fast, 0>(c, l.scale, pos) || c.e1 - c.p1 < 3) return false;
            const uint32_t a = c.p1[0] | (c.p1[1] << 8) | (c.p1[2] << 16);
            c.p1 += 3;
            if (a & 1) continue;  // deleted; its delta still counts
            attr[2] = static_cast<uint8_t>((a & 31) * 8);
            attr[1] = static_cast<uint8_t>(((a >> 5) & 31) * 8);
            attr[0] = static_cast<uint8_t>(((a >> 10) & 31) * 8);
            attr[3] = static_cast<uint8_t>(((a >> 15) & 31) * 8);
            attr[4] = static_cast<uint8_t>((a >> 20) & 15);
            return true;
        }
        return false;
    } else if constexpr (Version == 17) {
        if (c.index >= c.records) return false;
        const int m = l.coordinateBytes;
        const uint8_t* r = l.block + static_cast<size_t>(c.index++) * l.recordBytes;
        double xyz[3];
        for (int axis = 0; axis < 3; ++axis) {
            const uint8_t* p = r + axis * m;
            uint32_t v = 0;
            for (int k = 0; k < m; ++k) v = (v << 8) | p[k];
            const float f = m == 4 ? static_cast<float>(static_cast<int32_t>(v)) : static_cast<float>(v);
            xyz[axis] = static_cast<double>(f * 0.0001f);
        }
        pos.coordinates(xyz[0], xyz[1], xyz[2]);
        std::memcpy(attr, r + 3 * m, 5);
        return true;
    } else {
        return false;
    }
}

template <int Version, bool Fast, class Out>
TARNIX_INLINE bool PointDecoder::stepSplat(const Layout& l, Cursor& c, Out& pos, float* attr)
{
    if constexpr (Version == 31) {
        if (!mortonStep<Fast, ZstdBuffer::kPadding>(c, l.scale, pos)) return false;
        if (c.index < l.columnPoints) {
            for (int j = 0; j < 11; ++j) {
                uint16_t s;
                std::memcpy(&s, l.columns + 2 * (c.index + static_cast<size_t>(l.columnPoints) * j), 2);
                const int delta = static_cast<int>(s >> 1) ^ -static_cast<int>(s & 1);
                c.columnTotals[j] = static_cast<uint16_t>(c.columnTotals[j] + delta);
                attr[j] = l.columnMin[j] + l.columnRange[j] * (c.columnTotals[j] / 65535.0f);
            }
        } else {
            std::memset(attr, 0, 11 * sizeof(float));
        }
        ++c.index;
        return true;
    } else if constexpr (Version == 21) {
        if (c.index >= c.records) return false;
        const uint8_t* r = l.block + static_cast<size_t>(c.index++) * 236;
        float xyz[3];
        std::memcpy(xyz, r, 12);
        pos.coordinates(xyz[0], xyz[1], xyz[2]);
        std::memcpy(attr, r + 12, kSplatFloats * sizeof(float));
        return true;
    } else if constexpr (Version == 200) {
        const SplatTables& t = SplatTables::get();
        while (c.p1 < c.e1) {
            if (!mortonStep<Fast, 0>(c, l.scale, pos) || c.e1 - c.p1 < 56) return false;
            const uint8_t* r = c.p1;
            c.p1 += 56;
            if (r[55] & 1) continue;  // deleted
            for (int k = 0; k < 3; ++k) attr[k] = t.colour[r[k]];
            attr[3] = t.opacity[r[3]];
            for (int k = 0; k < 3; ++k) attr[4 + k] = t.scale[r[4 + k]];
            const float qx = t.unit[r[7]], qy = t.unit[r[8]], qz = t.unit[r[9]];
            attr[7] = qx;
            attr[8] = qy;
            attr[9] = qz;
            attr[10] = std::sqrt(std::fmax(0.0f, 1.0f - qx * qx - qy * qy - qz * qz));
            for (int k = 0; k < 45; ++k) attr[11 + k] = t.unit[r[10 + k]];
            return true;
        }
        return false;
    } else {
        return false;
    }
}

template <class Out, class Sink>
void PointDecoder::finishEarly(uint32_t from, uint32_t count, Out& pos, Sink& sink)
{
    fail("a point stream ended early");
    pos.zero();
    uint8_t attr[kPointAttributeBytes] = {};
    for (uint32_t i = from; i < count; ++i) pos.emit(sink, i, static_cast<const uint8_t*>(attr));
}

template <int Version, bool Fast, class Out, class Sink>
void PointDecoder::pointLoop(uint32_t count, Out& pos, Sink& sink)
{
    const Layout l = layout_;
    Cursor c = cursor_;
    uint8_t attr[kPointAttributeBytes];
    uint32_t i = 0;
    for (; i < count; ++i) {
        if (!stepPoint<Version, Fast>(l, c, pos, attr)) [[unlikely]]
            break;
        pos.emit(sink, i, static_cast<const uint8_t*>(attr));
    }
    cursor_ = c;
    if (i < count) finishEarly(i, count, pos, sink);
}

// Version 30 a chunk at a time: the streams are read in bulk, then each
// point is a Morton split and the sink.
template <bool Fast, class Out, class Sink>
void PointDecoder::chunkLoop30(uint32_t count, Out& pos, Sink& sink)
{
    v30::Streams s = streams30();
    v30::Chunk chunk;
    const double scale = layout_.scale;
    uint32_t i = 0;
    while (i < count) {
        const uint32_t want = std::min(count - i, v30::kChunkPoints);
        const uint32_t got = kernels30_->fill(s, chunk, want);
        for (uint32_t k = 0; k < got; ++k) {
            uint32_t x, y, z;
            if constexpr (Fast)
                morton::decodeFast(chunk.morton[k], x, y, z);
            else
                morton::decode(chunk.morton[k], x, y, z);
            pos.components(x, y, z, scale);
            pos.emit(sink, i + k, reinterpret_cast<const uint8_t*>(chunk.attributes + k));
        }
        i += got;
        if (got < want) break;
    }
    keepStreams30(s);
    if (i < count) finishEarly(i, count, pos, sink);
}

template <int Version, bool Fast, class Out, class Sink>
void PointDecoder::splatLoop(uint32_t count, Out& pos, Sink& sink)
{
    const Layout l = layout_;
    Cursor c = cursor_;
    float attr[kSplatFloats];
    std::memset(attr, 0, sizeof attr);
    uint32_t i = 0;
    for (; i < count; ++i) {
        if (!stepSplat<Version, Fast>(l, c, pos, attr)) [[unlikely]]
            break;
        pos.emit(sink, i, static_cast<const float*>(attr));
    }
    cursor_ = c;
    if (i == count) return;
    fail("a splat stream ended early");
    pos.zero();
    std::memset(attr, 0, sizeof attr);
    for (; i < count; ++i) pos.emit(sink, i, static_cast<const float*>(attr));
}

template <class Out, class Sink>
void PointDecoder::points(uint32_t count, Out& pos, Sink& sink)
{
    const bool fast = fastBits_;
    switch (failed_ ? 0 : version_) {
    case 30: fast ? chunkLoop30<true>(count, pos, sink) : chunkLoop30<false>(count, pos, sink); break;
    case 20: pointLoop<20, false>(count, pos, sink); break;
    case 18: fast ? pointLoop<18, true>(count, pos, sink) : pointLoop<18, false>(count, pos, sink); break;
    case 17: pointLoop<17, false>(count, pos, sink); break;
    default: pointLoop<0, false>(count, pos, sink); break;
    }
}

template <class Out, class Sink>
void PointDecoder::splats(uint32_t count, Out& pos, Sink& sink)
{
    const bool fast = fastBits_;
    switch (failed_ ? 0 : version_) {
    case 31: fast ? splatLoop<31, true>(count, pos, sink) : splatLoop<31, false>(count, pos, sink); break;
    case 21: splatLoop<21, false>(count, pos, sink); break;
    case 200: fast ? splatLoop<200, true>(count, pos, sink) : splatLoop<200, false>(count, pos, sink); break;
    default: splatLoop<0, false>(count, pos, sink); break;
    }
}

template <class Sink>
void PointDecoder::decodePoints(uint32_t count, Sink&& sink)
{
    CoordinateOut pos;
    points(count, pos, sink);
}

template <class Sink>
void PointDecoder::decodeSplats(uint32_t count, Sink&& sink)
{
    CoordinateOut pos;
    splats(count, pos, sink);
}

template <class Sink>
void PointDecoder::decodePointsQuantised(uint32_t count, float inverseStep, Sink&& sink)
{
    QuantisedOut pos;
    pos.componentFactor = static_cast<float>(layout_.scale * inverseStep);
    pos.coordinateFactor = inverseStep;
    points(count, pos, sink);
}

template <class Sink>
void PointDecoder::decodeSplatsQuantised(uint32_t count, float inverseStep, Sink&& sink)
{
    QuantisedOut pos;
    pos.componentFactor = static_cast<float>(layout_.scale * inverseStep);
    pos.coordinateFactor = inverseStep;
    splats(count, pos, sink);
}

} // namespace tarnix
