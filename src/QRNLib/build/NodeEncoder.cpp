/*
 * Turns a node's points into one data block: either fixed records of box-relative floats plus raw
 * attribute bytes, or a 4-byte little-endian length followed by two zstd streams, one of sorted
 * Morton-code varint deltas and one of attribute deltas in that same sorted order. In the
 * compressed path encodePositions must run first, since it fills order_, which the attribute
 * encoders and the kept count read. Each thread owns one encoder whose member vectors keep their
 * capacity from node to node; only the test failure flag is shared.
 */
#include "build/NodeEncoder.h"

#include "format/ByteIO.h"
#include "format/Morton.h"
#include "format/ZstdContext.h"
#include "platform/Log.h"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tarnix::build {

namespace {

// Read by compress on every thread; set only through failCompressionForTesting.
std::atomic<bool> gFailCompression{false};

constexpr uint32_t kMaxQuantum = (1u << 21) - 1;

// round((float)offset * resolution), kept within the 21 bits of an axis: a
// coordinate on the box maximum may round one step past it.
inline uint32_t quantise(double offset, double resolution)
{
    // The offset is narrowed to float before scaling: offset 0.25 at resolution 1000 gives 250.
    const double q = std::round(static_cast<double>(static_cast<float>(offset)) * resolution);
    // Negative results and NaN fail the q > 0 test and become 0.
    if (!(q > 0)) return 0;
    return q >= kMaxQuantum ? kMaxQuantum : static_cast<uint32_t>(q);
}

// Writes v seven bits at a time, lowest first, with the top bit set on every byte but the last:
// 300 becomes 0xAC 0x02. A 64-bit value takes at most 10 bytes and a 32-bit one at most 5,
// matching the stream sizes reserved below.
inline uint8_t* putVarint(uint8_t* p, uint64_t v)
{
    while (v >= 0x80) {
        *p++ = static_cast<uint8_t>(v | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<uint8_t>(v);
    return p;
}

// Maps small signed deltas to small unsigned ones: 0, -1, 1, -2 become 0, 1, 2, 3; v >> 31 is all
// ones for negative v.
inline uint32_t zigzag(int v) { return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31); }

} // namespace

NodeEncoder& NodeEncoder::forThread()
{
    // One encoder per thread, so its buffers need no locking and are reused across nodes.
    thread_local NodeEncoder encoder;
    return encoder;
}

void NodeEncoder::failCompressionForTesting(bool fail) { gFailCompression = fail; }

bool NodeEncoder::encode(const BuildFormat& format, const double boxMin[3], double resolution,
                         const PointList& points, std::vector<uint8_t>& block, uint32_t& kept, std::string& error)
{
    block.clear();
    kept = 0;
    // An empty node succeeds with an empty block and kept 0.
    if (points.empty()) return true;
    if (!format.compressed()) {
        encodeRaw(format, boxMin, points, block);
        kept = static_cast<uint32_t>(points.size());
        return true;
    }
    // Must come first: it sorts, drops repeated cells and fills order_, which both attribute
    // encoders walk.
    encodePositions(boxMin, resolution, points);
    if (format.splat())
        encodeSplatColumns(points);
    else
        encodeColours(points);
    // On failure block stays empty, kept stays 0 and error names the zstd error.
    if (!compress(stream1_, packed1_, "Position", error) || !compress(stream2_, packed2_, "Attribute", error))
        return false;
    // packed1_'s size comes first as 4 bytes little-endian, so the second stream starts at 4 plus
    // that length.
    block.resize(4 + packed1_.size() + packed2_.size());
    storeLE(block.data(), static_cast<uint32_t>(packed1_.size()));
    std::memcpy(block.data() + 4, packed1_.data(), packed1_.size());
    std::memcpy(block.data() + 4 + packed1_.size(), packed2_.data(), packed2_.size());
    // Can be fewer than points.size(): points sharing a quantised cell count once.
    kept = static_cast<uint32_t>(order_.size());
    return true;
}

void NodeEncoder::encodeRaw(const BuildFormat& format, const double boxMin[3], const PointList& points,
                            std::vector<uint8_t>& block)
{
    const size_t n = points.size();
    const int attributeBytes = format.attributeBytes();
    // Each record holds float x, y, z relative to the box minimum, then the point's attribute
    // bytes unchanged; no points are dropped here.
    const size_t record = 12 + static_cast<size_t>(attributeBytes);
    block.resize(n * record);
    uint8_t* out = block.data();
    for (size_t i = 0; i < n; ++i, out += record) {
        const double* p = points.position(i);
        const float xyz[3] = {static_cast<float>(p[0] - boxMin[0]), static_cast<float>(p[1] - boxMin[1]),
                              static_cast<float>(p[2] - boxMin[2])};
        std::memcpy(out, xyz, 12);
        std::memcpy(out + 12, points.attributes(i), attributeBytes);
    }
}

void NodeEncoder::encodePositions(const double boxMin[3], double resolution, const PointList& points)
{
    const size_t n = points.size();
    keys_.resize(n);
    sorted_.resize(n);
    uint64_t all = 0;
    for (size_t i = 0; i < n; ++i) {
        const double* p = points.position(i);
        const uint64_t code = morton::encode(quantise(p[0] - boxMin[0], resolution),
                                             quantise(p[1] - boxMin[1], resolution),
                                             quantise(p[2] - boxMin[2], resolution));
        // The index travels with the code so ties keep input order and the point can be found
        // again.
        keys_[i] = {code, static_cast<uint32_t>(i)};
        // OR of every code: its highest set byte bounds the passes, so codes all below 65536 need
        // at most two.
        all |= code;
    }
    // Stable radix sort on the code bytes that are not zero in every key, so
    // that among equal codes the earliest point comes first.
    Keyed* from = keys_.data();
    Keyed* to = sorted_.data();
    for (int shift = 0; shift < 64 && (all >> shift) != 0; shift += 8) {
        size_t counts[256] = {};
        for (size_t i = 0; i < n; ++i) ++counts[(from[i].code >> shift) & 0xFF];
        // from[0] exists because encode returns early on an empty list. A byte equal in every key
        // would not change the order, so the pass is skipped without swapping buffers.
        if (counts[(from[0].code >> shift) & 0xFF] == n) continue;  // every key has this byte
        size_t start = 0;
        // Turns counts into starting slots: counts 2, 0, 3 become 0, 2, 2.
        for (size_t& c : counts) {
            const size_t k = c;
            c = start;
            start += k;
        }
        for (size_t i = 0; i < n; ++i) to[counts[(from[i].code >> shift) & 0xFF]++] = from[i];
        // After the loop, from points at whichever buffer holds the sorted keys.
        std::swap(from, to);
    }
    order_.clear();
    stream1_.resize(n * 10);
    uint8_t* out = stream1_.data();
    uint64_t previous = 0;
    for (size_t i = 0; i < n; ++i) {
        // Equal codes are adjacent and, the sort being stable, the first of them is the earliest
        // input point.
        if (i > 0 && from[i].code == from[i - 1].code) continue;  // same cell: first point only
        order_.push_back(from[i].index);
        // Codes ascend, so each delta is non-negative; the first delta is the code itself.
        out = putVarint(out, from[i].code - previous);
        previous = from[i].code;
    }
    stream1_.resize(static_cast<size_t>(out - stream1_.data()));
}

void NodeEncoder::encodeColours(const PointList& points)
{
    stream2_.resize(order_.size() * 5);
    uint8_t* out = stream2_.data();
    int previous[5] = {0, 0, 0, 0, 0};
    for (uint32_t index : order_) {
        const uint8_t* a = points.attributes(index);
        // Fields come from attribute bytes 2, 1, 0, 3 and 4, reduced by shifts and masks; deltas
        // are taken against the previous kept point.
        const int value[5] = {(a[2] >> 3) & 0x1E, a[1] >> 3, a[0] >> 3, a[3] >> 3, a[4] & 0x0F};  // b g r i c
        uint32_t word = 0;
        for (int k = 0; k < 5; ++k) {
            // Each field's zigzagged delta is placed at bit 6*k, and the word is written as one
            // varint.
            word |= zigzag(value[k] - previous[k]) << (6 * k);
            previous[k] = value[k];
        }
        out = putVarint(out, word);
    }
    stream2_.resize(static_cast<size_t>(out - stream2_.data()));
}

void NodeEncoder::encodeSplatColumns(const PointList& points)
{
    constexpr int kColumns = 11;
    const size_t k = order_.size();
    float lo[kColumns], hi[kColumns];
    // Only finite values widen a range, so NaN and infinities never set a bound.
    std::fill(lo, lo + kColumns, INFINITY);
    std::fill(hi, hi + kColumns, -INFINITY);
    for (uint32_t index : order_) {
        float v[kColumns];
        std::memcpy(v, points.attributes(index), sizeof v);
        for (int j = 0; j < kColumns; ++j)
            if (std::isfinite(v[j])) {
                lo[j] = std::min(lo[j], v[j]);
                hi[j] = std::max(hi[j], v[j]);
            }
    }
    for (int j = 0; j < kColumns; ++j)
        if (lo[j] > hi[j]) lo[j] = hi[j] = 0;  // no finite value in the column
    // 11 float minima, 11 float maxima, then one plane per column of k little-endian 16-bit
    // values.
    stream2_.assign(88 + 2 * kColumns * k, 0);
    std::memcpy(stream2_.data(), lo, 44);
    std::memcpy(stream2_.data() + 44, hi, 44);
    uint8_t* planes = stream2_.data() + 88;
    for (int j = 0; j < kColumns; ++j) {
        const float range = hi[j] - lo[j];
        uint16_t previous = 0;
        for (size_t i = 0; i < k; ++i) {
            float v;
            std::memcpy(&v, points.attributes(order_[i]) + 4 * j, 4);
            uint16_t q = 0;
            // A constant column, including one with no finite value, stores 0 for every point.
            if (range > 0) {
                float t = (v - lo[j]) / range;
                t = t > 0 ? (t < 1 ? t : 1.0f) : 0.0f;  // NaN becomes 0
                // Scales into 0..65535: with lo 0 and hi 2, v 1 gives t 0.5 and q 32768.
                q = static_cast<uint16_t>(std::lround(t * 65535.0f));
            }
            // The difference wraps modulo 65536 and is read as signed, so 65535 after 0 gives -1,
            // zigzagged to 1.
            const int16_t delta = static_cast<int16_t>(static_cast<uint16_t>(q - previous));
            const uint16_t zz = static_cast<uint16_t>((static_cast<uint16_t>(delta) << 1) ^ (delta >> 15));
            storeLE(planes + 2 * (i + k * j), zz);
            previous = q;
        }
    }
}

bool NodeEncoder::compress(const std::vector<uint8_t>& stream, std::vector<uint8_t>& out, const char* what,
                           std::string& error)
{
    // Sized to zstd's bound for the input, so a normal call has room for the whole result.
    out.resize(ZSTD_compressBound(stream.size()));
    // The failure test hands zstd no room, a genuine compression error.
    const size_t room = gFailCompression ? 0 : out.size();
    const size_t n = ZSTD_compressCCtx(threadCompressionContext(), out.data(), room, stream.data(), stream.size(), 3);
    if (ZSTD_isError(n)) {
        logFailure("Zstd %s Compression Error: %s\n", what, ZSTD_getErrorName(n));
        error = std::string("node compression failed: ") + ZSTD_getErrorName(n);
        return false;
    }
    // Shrinks to the compressed size; on error the buffer is left at the bound size.
    out.resize(n);
    return true;
}

} // namespace tarnix::build
