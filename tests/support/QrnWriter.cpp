/*
 * Builds QRN files in memory for the tests in several format versions, together with the point
 * values a reader should decode from them. makeCloud fills a binary tree of nodes with random
 * points. encodeQrn then gives each node its box and encodes each node's points into a block with
 * encodeBlock. It writes a 124-byte header, a table of one fixed-size record per node, and the
 * blocks in node order. encodeBlock quantises each point as the format does and keeps the
 * quantised values, so tests can compare decoded points exactly. TempDir and writeFile put the
 * bytes on disk.
 */
#include "QrnWriter.h"

#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace qrntest {

namespace {

// Appends the raw in-memory bytes of v, so the byte order is the host's.
template <class T>
void put(std::vector<uint8_t>& out, T v)
{
    uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof v);
    out.insert(out.end(), b, b + sizeof v);
}

void putVarint(std::vector<uint8_t>& out, uint64_t v)
{
    // Base-128, low bits first: seven bits per byte, with the high bit set on every byte but the
    // last. For example, 300 becomes 0xAC 0x02.
    while (v >= 0x80) {
        out.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
}

uint64_t spread(uint32_t value)
{
    uint64_t r = 0;
    // Moves bit k of the low 21 bits to bit 3k; higher bits are dropped.
    for (int k = 0; k < 21; ++k) r |= static_cast<uint64_t>((value >> k) & 1) << (3 * k);
    return r;
}

// Interleaves the x, y and z bits with x lowest: (1,1,1) gives 7 and (2,0,0) gives 8.
uint64_t mortonOf(uint32_t x, uint32_t y, uint32_t z) { return spread(x) | spread(y) << 1 | spread(z) << 2; }

std::vector<uint8_t> zstdFrame(const std::vector<uint8_t>& data)
{
    // Compresses at level 3 into a buffer sized to the compression bound, then shrinks it to the
    // frame's length. An empty input still yields a frame.
    std::vector<uint8_t> out(ZSTD_compressBound(data.size()));
    const size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
    if (ZSTD_isError(n)) throw std::runtime_error("zstd failed");
    out.resize(n);
    return out;
}

// Bytes in one node table record. Versions 17, 18 and 200 have their own sizes, and every other
// version uses 17.
int recordSize(int version) { return version == 17 ? 14 : (version == 18 || version == 200) ? 21 : 17; }

bool isSplat(int version) { return version == 21 || version == 31 || version == 200; }

void computeBoxes(TestCloud& cloud)
{
    size_t next = 0;
    // Walks the nodes in stored order, depth first with the lower child before the upper, giving
    // each its box as min xyz then max xyz. Flag value 4 picks the x axis, 8 the y axis, and
    // otherwise z. Values 1 and 2 mark the lower and upper child, each taking one half of the box
    // split at its midpoint: with flag 4, x 10..74 splits into 10..42 and 42..74. The walk stops
    // quietly when the flags promise more nodes than exist.
    std::function<void(const double*)> visit = [&](const double* box) {
        if (next >= cloud.nodes.size()) return;
        TestNode& n = cloud.nodes[next++];
        std::copy(box, box + 6, n.box);
        const int axis = (n.childFlags & 4) ? 0 : (n.childFlags & 8) ? 1 : 2;
        const double mid = (box[axis] + box[axis + 3]) / 2;
        if (n.childFlags & 1) {
            double lower[6];
            std::copy(box, box + 6, lower);
            lower[axis + 3] = mid;
            visit(lower);
        }
        if (n.childFlags & 2) {
            double upper[6];
            std::copy(box, box + 6, upper);
            upper[axis] = mid;
            visit(upper);
        }
    };
    visit(cloud.box);
}

// Maps v to round((v-lo)*scale), clamped to 0..255. For example, q8(0.5, 0, 255) is 128, because
// lround rounds halves away from zero.
uint8_t q8(float v, float lo, float scale) { return static_cast<uint8_t>(std::clamp(std::lround((v - lo) * scale), 0L, 255L)); }

// Sorts the points of a Morton-coded node along the curve and quantises them
// to the node's position unit (`unit` = cloud units per step).
std::vector<std::pair<uint64_t, TestPoint>> mortonOrder(const std::vector<TestPoint>& points, double unit)
{
    std::vector<std::pair<uint64_t, TestPoint>> sorted;
    for (const TestPoint& p : points) {
        // Grid coordinates are clamped to 0..2^21-1, the range spread keeps, so negative
        // coordinates become 0. With unit 0.001, x = 1.2344 becomes 1234 and is stored back as
        // 1.234.
        auto q = [&](double v) { return static_cast<uint32_t>(std::clamp<double>(std::llround(v / unit), 0, 2097151)); };
        const uint32_t x = q(p.x), y = q(p.y), z = q(p.z);
        TestPoint s = p;
        s.x = x * unit;
        s.y = y * unit;
        s.z = z * unit;
        sorted.emplace_back(mortonOf(x, y, z), s);
    }
    // The sort is stable, so points with equal codes keep their input order in both the block and
    // the expected values.
    std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.first < b.first; });
    return sorted;
}

std::vector<uint8_t> encodeBlock(int version, TestNode& node, std::vector<TestPoint>& stored)
{
    std::vector<uint8_t> out;
    // stored collects, in block order, the values a decoder should produce.
    stored.clear();
    const bool splat = isSplat(version);
    switch (version) {
    case 17: {
        // m is the number of bytes per coordinate; the default 17 bytes per point gives 4, leaving
        // 5 bytes for r, g, b, i and c. Each coordinate is a count of 0.0001 steps, written most
        // significant byte first, and its expected value is recomputed in float: 1.23456 gives
        // 12346, about 1.2346.
        const int m = (node.bytesPerPoint - 5) / 3;
        for (const TestPoint& p : node.points) {
            TestPoint s = p;
            double* c[3] = {&s.x, &s.y, &s.z};
            for (double* v : c) {
                const int64_t q = std::llround(*v / 0.0001);
                for (int k = m - 1; k >= 0; --k) out.push_back(static_cast<uint8_t>(q >> (8 * k)));
                *v = static_cast<double>(static_cast<float>(q) * 0.0001f);
            }
            out.insert(out.end(), {p.r, p.g, p.b, p.i, p.c});
            stored.push_back(s);
        }
        break;
    }
    // Raw floats, so the expected coordinates are only rounded to float precision. Version 20 adds
    // the five attribute bytes and version 21 adds all 56 splat floats.
    case 20: case 21:
        for (const TestPoint& p : node.points) {
            TestPoint s = p;
            for (double* v : {&s.x, &s.y, &s.z}) {
                put(out, static_cast<float>(*v));
                *v = static_cast<float>(*v);
            }
            if (version == 20) {
                out.insert(out.end(), {p.r, p.g, p.b, p.i, p.c});
            } else {
                for (float f : p.splat) put(out, f);
            }
            stored.push_back(s);
        }
        break;
    case 18: case 200: {
        // The position unit is the node's step divided by 10000. Each Morton code is written as a
        // varint of its distance from the previous code, the first from 0.
        const double unit = node.step / 10000.0;
        uint64_t last = 0;
        for (auto& [code, p] : mortonOrder(node.points, unit)) {
            putVarint(out, code - last);
            last = code;
            TestPoint s = p;
            if (version == 18) {
                // Packs five bits each of b, g, r and i (value/8) from bit 0 upward and the low
                // four bits of c at bit 20, into three bytes, least significant first. Bit 0 then
                // carries the deleted flag, so blue loses its lowest bit: b = 200 gives field 25
                // and is stored back as 192.
                uint32_t a = (p.b / 8) | (p.g / 8) << 5 | (p.r / 8) << 10 | (p.i / 8) << 15 | (p.c & 15u) << 20;
                a = (a & ~1u) | (p.deleted ? 1u : 0u);
                out.insert(out.end(), {uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16)});
                s.b = static_cast<uint8_t>((a & 30) * 8);
                s.g = static_cast<uint8_t>(((a >> 5) & 31) * 8);
                s.r = static_cast<uint8_t>(((a >> 10) & 31) * 8);
                s.i = static_cast<uint8_t>(((a >> 15) & 31) * 8);
                s.c = static_cast<uint8_t>((a >> 20) & 15);
            } else {
                // A 56-byte record: every value goes through q8, and the expected point holds its
                // decoded form. Entry 10 is not stored but rebuilt so that entries 7 to 10 have
                // unit length, clamped at zero. Entries 11 to 55 take 45 bytes, and the last byte
                // is the deleted flag.
                uint8_t rec[56];
                const auto& f = p.splat;
                for (int c = 0; c < 3; ++c) rec[c] = q8(f[c] * 0.15f + 0.5f, 0, 255);
                rec[3] = q8(1.0f / (1.0f + std::exp(-f[3])), 0, 255);
                for (int c = 0; c < 3; ++c) rec[4 + c] = q8(f[4 + c], -10, 16);
                for (int c = 0; c < 3; ++c) rec[7 + c] = q8(f[7 + c], -1, 127.5f);
                for (int k = 0; k < 45; ++k) rec[10 + k] = q8(f[11 + k], -1, 127.5f);
                rec[55] = p.deleted ? 1 : 0;
                out.insert(out.end(), rec, rec + 56);
                for (int c = 0; c < 3; ++c) s.splat[c] = (rec[c] / 255.0f - 0.5f) / 0.15f;
                const float t = std::clamp(rec[3] / 255.0f, 0.0001f, 0.9999f);
                s.splat[3] = std::log(t / (1 - t));
                for (int c = 0; c < 3; ++c) s.splat[4 + c] = rec[4 + c] * 0.0625f - 10;
                for (int c = 0; c < 3; ++c) s.splat[7 + c] = rec[7 + c] / 127.5f - 1;
                const float qx = s.splat[7], qy = s.splat[8], qz = s.splat[9];
                s.splat[10] = std::sqrt(std::max(0.0f, 1 - qx * qx - qy * qy - qz * qz));
                for (int k = 0; k < 45; ++k) s.splat[11 + k] = rec[10 + k] / 127.5f - 1;
            }
            // Deleted points are encoded but left out of the expected values, while the table
            // still counts them.
            if (!p.deleted) stored.push_back(s);
        }
        break;
    }
    case 30: case 31: {
        const double box[6] = {node.box[0], node.box[1], node.box[2], node.box[3], node.box[4], node.box[5]};
        // Here the position unit comes from the node's own box rather than a step.
        const double unit = 1.0 / derivedPositionScale(box, splat);
        // Stream one holds only the varint Morton deltas and stream two holds the attributes; each
        // is compressed separately.
        std::vector<uint8_t> s1, s2;
        uint64_t last = 0;
        const auto sorted = mortonOrder(node.points, unit);
        for (auto& [code, p] : sorted) {
            putVarint(s1, code - last);
            last = code;
        }
        if (version == 30) {
            // b/8, g/8, r/8, i/8 and c are each delta-coded against the previous point and
            // zigzag-mapped into a 6-bit field: d = 2 gives 4 and d = -1 gives 1. The five fields
            // form one varint per point.
            int prev[5] = {0, 0, 0, 0, 0};
            for (auto& [code, p] : sorted) {
                const int now[5] = {p.b / 8, p.g / 8, p.r / 8, p.i / 8, p.c};
                uint32_t f = 0;
                for (int c = 0; c < 5; ++c) {
                    const int d = now[c] - prev[c];
                    const uint32_t field = d >= 0 ? uint32_t(d) << 1 : (uint32_t(-d - 1) << 1) | 1u;
                    f |= field << (6 * c);
                    prev[c] = now[c];
                }
                putVarint(s2, f);
                TestPoint s = p;
                // c is kept exactly; the other four channels are stored back at multiples of 8.
                s.r = static_cast<uint8_t>(now[2] * 8);
                s.g = static_cast<uint8_t>(now[1] * 8);
                s.b = static_cast<uint8_t>(now[0] * 8);
                s.i = static_cast<uint8_t>(now[3] * 8);
                stored.push_back(s);
            }
        } else {
            // Attributes 0 to 10 follow 11 minima and 11 maxima as floats (88 bytes), column by
            // column. Each value is scaled to 0..65535 over its column's range, delta-coded within
            // the column, zigzag-mapped to 16 bits, and written at byte 88 + 2*(i + k*j).
            const size_t k = sorted.size();
            float lo[11], hi[11];
            for (int j = 0; j < 11; ++j) {
                lo[j] = 1e30f;
                hi[j] = -1e30f;
                for (auto& [code, p] : sorted) {
                    lo[j] = std::min(lo[j], p.splat[j]);
                    hi[j] = std::max(hi[j], p.splat[j]);
                }
                // An empty node gets zero bounds instead of the sentinel values.
                if (k == 0) lo[j] = hi[j] = 0;
            }
            s2.resize(88 + 22 * k);
            std::memcpy(s2.data(), lo, 44);
            std::memcpy(s2.data() + 44, hi, 44);
            for (auto& [code, p] : sorted) stored.push_back(p);
            for (int j = 0; j < 11; ++j) {
                uint16_t prev = 0;
                for (size_t i = 0; i < k; ++i) {
                    const float range = hi[j] - lo[j];
                    // A column with no spread encodes every value as 0, and each decodes to lo.
                    const uint16_t t = range > 0 ? static_cast<uint16_t>(std::lround((sorted[i].second.splat[j] - lo[j]) / range * 65535.0)) : 0;
                    const int16_t d = static_cast<int16_t>(static_cast<uint16_t>(t - prev));
                    const uint16_t zz = static_cast<uint16_t>((d << 1) ^ (d >> 15));
                    std::memcpy(s2.data() + 88 + 2 * (i + k * j), &zz, 2);
                    prev = t;
                    stored[i].splat[j] = lo[j] + range * (t / 65535.0f);
                }
            }
            // Attributes 11 to 55 are not encoded in this version, so their expected values are
            // zero.
            for (auto& s : stored)
                for (int q = 11; q < 56; ++q) s.splat[q] = 0;
        }
        // Block layout: stream one's compressed length as a uint32, then both frames back to back;
        // stream two takes the rest of the block.
        const auto f1 = zstdFrame(s1), f2 = zstdFrame(s2);
        put(out, static_cast<uint32_t>(f1.size()));
        out.insert(out.end(), f1.begin(), f1.end());
        out.insert(out.end(), f2.begin(), f2.end());
        break;
    }
    default:
        throw std::runtime_error("unknown version");
    }
    return out;
}

} // namespace

double derivedPositionScale(const double box[6], bool splat)
{
    // Grid steps per cloud unit. The largest extent must fit in 2^21-1 steps, and the result is
    // capped at 10000 for splats and 1000 otherwise: a 64-unit box gives min(32767.98, 1000) =
    // 1000.
    const double extent = std::max({box[3] - box[0], box[4] - box[1], box[5] - box[2]});
    return std::min(2097151.0 / extent, splat ? 10000.0 : 1000.0);
}

std::vector<uint8_t> encodeQrn(TestCloud& cloud, Expected* expected)
{
    // Boxes come first because versions 30 and 31 take their position unit from each node's box.
    computeBoxes(cloud);
    const int v = cloud.version;
    const size_t rs = static_cast<size_t>(recordSize(v));
    std::vector<std::vector<uint8_t>> blocks(cloud.nodes.size());
    std::vector<std::vector<TestPoint>> stored(cloud.nodes.size());
    for (size_t i = 0; i < cloud.nodes.size(); ++i) {
        blocks[i] = encodeBlock(v, cloud.nodes[i], stored[i]);
        // The damage hook runs before offsets are assigned, so the table reflects the damaged
        // block sizes.
        if (cloud.damageBlock) cloud.damageBlock(i, blocks[i]);
    }
    std::vector<uint8_t> file;
    int64_t points = 0;
    // The header's point count includes deleted points.
    for (auto& n : cloud.nodes) points += static_cast<int64_t>(n.points.size());
    put(file, cloud.magic);
    put(file, v);
    // The overrides let a test write header counts that disagree with the nodes.
    put(file, cloud.nodeCountOverride.value_or(static_cast<int32_t>(cloud.nodes.size())));
    put(file, cloud.pointCountOverride.value_or(points));
    for (double d : cloud.box) put(file, d);
    // The header is zero-padded to 124 bytes. The node table follows, then the blocks, so the
    // first block starts at 124 + record size * node count.
    file.resize(124, 0);
    const size_t tableEnd = 124 + rs * cloud.nodes.size();
    uint64_t offset = tableEnd;
    for (size_t i = 0; i < cloud.nodes.size(); ++i) {
        cloud.nodes[i].dataOffset = offset;
        cloud.nodes[i].dataSize = static_cast<uint32_t>(blocks[i].size());
        offset += blocks[i].size();
    }
    for (size_t i = 0; i < cloud.nodes.size(); ++i) {
        const TestNode& n = cloud.nodes[i];
        const uint32_t count = static_cast<uint32_t>(n.points.size());
        uint32_t live = 0;
        for (auto& p : n.points) live += p.deleted ? 0 : 1;
        file.push_back(n.childFlags);
        // Each record starts with the child flags and ends with the block offset. In between,
        // version 17 writes bytes per point and the count twice as 16 bits. Versions 18 and 200
        // write block size, step, and live and total counts, 20 and 21 write the count twice as 32
        // bits, and all other versions write block size and count.
        switch (v) {
        case 17:
            file.push_back(n.bytesPerPoint);
            put(file, static_cast<uint16_t>(count));
            put(file, static_cast<uint16_t>(count));
            put(file, n.dataOffset);
            break;
        case 18: case 200:
            put(file, n.dataSize);
            put(file, n.step);
            put(file, static_cast<uint16_t>(live));
            put(file, static_cast<uint16_t>(count));
            put(file, n.dataOffset);
            break;
        case 20: case 21:
            put(file, count);
            put(file, count);
            put(file, n.dataOffset);
            break;
        default:
            put(file, n.dataSize);
            put(file, count);
            put(file, n.dataOffset);
            break;
        }
    }
    for (auto& b : blocks) file.insert(file.end(), b.begin(), b.end());
    // The expected values are indexed like cloud.nodes, one vector per node.
    if (expected) expected->nodes = std::move(stored);
    return file;
}

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    // Truncates any existing file; a failed open or write throws.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

TempDir::TempDir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "qrntest-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the directory with owner-only access.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Errors are ignored, so the destructor never throws.
    std::filesystem::remove_all(path_, ec);
}

TestCloud makeCloud(int version, int depth, int pointsPerNode, uint32_t seed)
{
    TestCloud cloud;
    cloud.version = version;
    const double box[6] = {10, 20, 30, 74, 52, 46};  // 64 x 32 x 16
    std::copy(box, box + 6, cloud.box);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> byte(0, 255);
    std::function<void(int, int)> add = [&](int level, int axis) {
        TestNode node;
        // Inner nodes set both child bits (3) plus the split-axis flag, while leaves keep only the
        // axis flag. The axis cycles through x, y and z by level.
        if (level < depth) node.childFlags = static_cast<uint8_t>(3 | (axis == 0 ? 4 : axis == 1 ? 8 : 16));
        else node.childFlags = static_cast<uint8_t>(axis == 0 ? 4 : axis == 1 ? 8 : 16);
        node.bytesPerPoint = 17;
        // Coordinates are drawn from 0 up to 16/2^level: 16 at the root and 8 one level below.
        const double size = 16.0 / (1 << level);
        for (int i = 0; i < pointsPerNode; ++i) {
            TestPoint p;
            p.x = unit(rng) * size;
            p.y = unit(rng) * size;
            p.z = unit(rng) * size;
            p.r = static_cast<uint8_t>(byte(rng));
            p.g = static_cast<uint8_t>(byte(rng));
            p.b = static_cast<uint8_t>(byte(rng));
            p.i = static_cast<uint8_t>(byte(rng));
            p.c = static_cast<uint8_t>(byte(rng) % 16);
            // All 56 splat values are drawn from -0.8..0.8, whatever the version.
            for (int k = 0; k < 56; ++k) p.splat[k] = static_cast<float>(unit(rng) * 1.6 - 0.8);
            node.points.push_back(p);
        }
        cloud.nodes.push_back(node);
        // Each node is appended before its children, giving the depth-first order computeBoxes
        // expects. Depth d yields 2^(d+1)-1 nodes, for example 7 for depth 2.
        if (level < depth) {
            add(level + 1, (axis + 1) % 3);
            add(level + 1, (axis + 1) % 3);
        }
    };
    add(0, 0);
    return cloud;
}

} // namespace qrntest
