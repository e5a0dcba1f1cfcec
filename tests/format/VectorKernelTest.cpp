// Bulk varint reading and the version-30 chunk kernels, checked against the
// one-at-a-time readers on every vector path the processor runs (portable,
// AVX2, AVX-512); the paths it lacks are reported as skipped.
#include "format/PackedRecords.h"
#include "format/PointDecoder.h"
#include "format/Varint.h"
#include "format/VarintBatch.h"
#include "platform/Cpu.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace {

using tarnix::platform::VectorPath;

// Takes one vector path for a scope.
struct UsePath {
    // The guard forces a path for its scope and restores the former one on destruction, so tests
    // never leak a forced path.
    explicit UsePath(VectorPath path) { tarnix::platform::useVectorPath(path); }
    ~UsePath() { tarnix::platform::restoreVectorPath(); }
};

// The vector paths this processor runs, portable first.
std::vector<VectorPath> runnablePaths()
{
    std::vector<VectorPath> paths;
    // This relies on the enum order Portable < Avx2 < Avx512 and keeps each path up to the
    // processor's best.
    for (VectorPath p : {VectorPath::Portable, VectorPath::Avx2, VectorPath::Avx512})
        if (static_cast<int>(p) <= static_cast<int>(tarnix::platform::processorVectorPath())) paths.push_back(p);
    return paths;
}

std::vector<uint8_t> encode(const std::vector<uint64_t>& values)
{
    std::vector<uint8_t> out;
    for (uint64_t v : values) tarnix::varint::append(out, v);
    return out;
}

// A value of `bytes` varint bytes (1 to 10).
uint64_t valueOfLength(std::mt19937_64& rng, int bytes)
{
    // With the top bit set the value needs all 64 bits, which takes 10 varint bytes at 7 bits
    // each.
    if (bytes >= 10) return rng() | (uint64_t{1} << 63);
    // The smallest value of `bytes` bytes is 2^(7 * (bytes - 1)): for 3 bytes, low is 16384 and
    // span is 2^21 - 16384.
    const uint64_t low = bytes == 1 ? 0 : uint64_t{1} << (7 * (bytes - 1));
    const uint64_t span = (uint64_t{1} << (7 * bytes)) - low;
    return low + rng() % span;
}

struct Read {
    std::vector<uint64_t> values;
    size_t consumed = 0;
};

Read oneAtATime(const std::vector<uint8_t>& data, size_t n)
{
    Read r;
    const uint8_t* p = data.data();
    const uint8_t* end = p + data.size();
    uint64_t v;
    // The reference reader stops at n values or at the first varint it cannot read.
    while (r.values.size() < n) {
        const uint8_t* at = p;
        if (!tarnix::varint::read<0>(p, end, v)) {
            // After a failed read it rewinds to where that varint began, so consumed counts only
            // the varints that were read whole.
            p = at;
            break;
        }
        r.values.push_back(v);
    }
    r.consumed = static_cast<size_t>(p - data.data());
    return r;
}

Read batched(const std::vector<uint8_t>& data, size_t n, bool portable)
{
    // The output holds kBatchSlack entries beyond n, and only the count the reader returns is
    // kept.
    std::vector<uint64_t> out(n + tarnix::varint::kBatchSlack);
    const uint8_t* p = data.data();
    const size_t count = portable ? tarnix::varint::readBatchPortable(p, p + data.size(), out.data(), n)
                                  : tarnix::varint::readBatch(p, p + data.size(), out.data(), n);
    // p is advanced by the batch reader; the distance it moved is compared with the reference's
    // consumed.
    return {std::vector<uint64_t>(out.begin(), out.begin() + static_cast<long>(count)),
            static_cast<size_t>(p - data.data())};
}

} // namespace

TEST(VarintBatch, MatchesOneAtATime)
{
    struct Case {
        const char* what;
        int shortest, longest;  // varint lengths drawn uniformly
        int longEvery;          // every k-th value 9 or 10 bytes (0: never)
    };
    const Case cases[] = {
        {"one byte", 1, 1, 0},
        {"one to four bytes", 1, 4, 0},
        {"one to four, a long one now and then", 1, 4, 37},
        {"every length", 1, 10, 0},
        {"five to eight bytes", 5, 8, 0},
        {"one and two bytes", 1, 2, 0},
        {"four and five bytes", 4, 5, 0},
        {"three to five bytes", 3, 5, 0},
    };
    std::mt19937_64 rng(11);
    for (const Case& c : cases) {
        std::vector<uint64_t> values(3000);
        for (size_t i = 0; i < values.size(); ++i) {
            // With longEvery 37, values 5, 42, 79 and so on are 9 or 10 bytes long.
            const bool longOne = c.longEvery && i % c.longEvery == 5;
            values[i] = valueOfLength(rng, longOne ? 9 + static_cast<int>(rng() % 2)
                                                   : c.shortest + static_cast<int>(rng() % (c.longest - c.shortest + 1)));
        }
        const std::vector<uint8_t> whole = encode(values);
        // Whole, cut inside its last varints, and damaged by a run of 11
        // continuation bytes in the middle.
        std::vector<std::pair<const char*, std::vector<uint8_t>>> inputs = {
            {"whole", whole},
            {"cut by 1", std::vector<uint8_t>(whole.begin(), whole.end() - 1)},
            {"cut by 70", std::vector<uint8_t>(whole.begin(), whole.end() - 70)},
        };
        std::vector<uint8_t> damaged(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
        // Eleven continuation bytes in a row exceed any 10-byte varint, so reading must stop here,
        // and every reader must stop at the same place.
        damaged.insert(damaged.end(), 11, 0xFF);
        damaged.insert(damaged.end(), whole.begin() + static_cast<long>(whole.size() / 2), whole.end());
        inputs.emplace_back("damaged", damaged);
        for (const auto& [how, data] : inputs) {
            // Every count that ends inside the first windows, and more than there are.
            std::vector<size_t> counts = {1000, values.size() + 5};
            // Counts from 1 to 80 make the batch readers end inside their first windows.
            for (size_t n = 1; n <= 80; ++n) counts.push_back(n);
            for (size_t n : counts) {
                const Read want = oneAtATime(data, n);
                for (VectorPath path : runnablePaths()) {
                    UsePath use(path);
                    // On each forced path, both the dispatched reader and the portable one must
                    // match the reference.
                    for (bool portable : {false, true}) {
                        const Read got = batched(data, n, portable);
                        const char* name = portable ? "portable" : tarnix::platform::vectorPathName(path);
                        EXPECT_EQ(got.values, want.values) << c.what << ", " << how << ", n " << n << ", " << name;
                        EXPECT_EQ(got.consumed, want.consumed) << c.what << ", " << how << ", n " << n << ", " << name;
                    }
                }
            }
        }
    }
}

namespace {

std::vector<uint8_t> frame(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out(ZSTD_compressBound(data.size()));
    // zstd level 1; the buffer is cut to the frame's real size.
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 1));
    return out;
}

std::vector<uint8_t> version30Block(const std::vector<uint64_t>& deltas, const std::vector<uint64_t>& words)
{
    const auto f1 = frame(encode(deltas)), f2 = frame(encode(words));
    // The block is a 4-byte native-endian length of the first frame, then the deltas frame, then
    // the words frame.
    std::vector<uint8_t> block(4);
    const uint32_t length = static_cast<uint32_t>(f1.size());
    std::memcpy(block.data(), &length, 4);
    block.insert(block.end(), f1.begin(), f1.end());
    block.insert(block.end(), f2.begin(), f2.end());
    return block;
}

// What a block decodes to through one path.
struct Decoded {
    std::vector<double> positions;
    std::vector<uint8_t> attributes;
    std::vector<uint32_t> records;
    bool failed = false;
    // Doubles are compared by memcmp, so -0.0 and 0.0 differ, and NaNs match only with identical
    // bits.
    bool operator==(const Decoded& o) const
    {
        // Bit for bit, doubles included.
        return positions.size() == o.positions.size() &&
               std::memcmp(positions.data(), o.positions.data(), positions.size() * sizeof(double)) == 0 &&
               attributes == o.attributes && records == o.records && failed == o.failed;
    }
};

constexpr double kPositionScale = 1234.5;
const double kOrigin[3] = {1000.25, -2000.5, 30.125};

// Point records packed from the quantised sink.
std::vector<uint32_t> recordsThroughSink(const std::vector<uint8_t>& block, uint32_t n, float inverseStep)
{
    std::vector<uint32_t> records(3 * size_t{n});
    tarnix::PointDecoder decoder(block.data(), block.size(), kPositionScale, 17, 30, n);
    decoder.decodePointsQuantised(n, inverseStep, [&](uint32_t i, uint32_t qx, uint32_t qy, uint32_t qz,
                                                      const uint8_t* a) {
        tarnix::packPointRecord(records.data() + 3 * size_t{i}, qx, qy, qz, a, false);
    });
    return records;
}

// One point at a time through the sinks, as every other caller decodes.
Decoded throughSinks(const std::vector<uint8_t>& block, uint32_t n, float inverseStep)
{
    Decoded d;
    {
        tarnix::PointDecoder decoder(block.data(), block.size(), kPositionScale, 17, 30, n);
        decoder.decodePoints(n, [&](uint32_t, double x, double y, double z, const uint8_t* a) {
            // decodePoints gives positions without the origin; it is added here so that they can
            // be compared with decodePointsTo, which is given kOrigin.
            d.positions.insert(d.positions.end(), {x + kOrigin[0], y + kOrigin[1], z + kOrigin[2]});
            d.attributes.insert(d.attributes.end(), a, a + 5);
        });
        d.failed = decoder.failed();
    }
    d.records = recordsThroughSink(block, n, inverseStep);
    return d;
}

// Straight into arrays, the positions `misalign` doubles past a cache line.
Decoded intoArrays(const std::vector<uint8_t>& block, uint32_t n, float inverseStep, size_t misalign)
{
    Decoded d;
    // Alignment uses up to 7 doubles and misalignment up to 5, so of the 16 spare doubles at least
    // 4 stay beyond the last point, filled with -7.0 as a sentinel.
    std::vector<double> storage(3 * size_t{n} + 16, -7.0);
    double* positions = storage.data();
    while (reinterpret_cast<uintptr_t>(positions) % 64) ++positions;
    positions += misalign;
    // The attributes are prefilled with 0xEE so that bytes the decoder never writes show up in the
    // comparison.
    d.attributes.assign(5 * size_t{n}, 0xEE);
    {
        tarnix::PointDecoder decoder(block.data(), block.size(), kPositionScale, 17, 30, n);
        decoder.decodePointsTo(n, positions, kOrigin, d.attributes.data());
        d.failed = decoder.failed();
    }
    d.positions.assign(positions, positions + 3 * size_t{n});
    EXPECT_EQ(positions[3 * size_t{n}], -7.0) << "written past the last point";
    tarnix::PointDecoder decoder(block.data(), block.size(), kPositionScale, 17, 30, n);
    d.records.assign(3 * size_t{n}, 0xDEADBEEF);
    // When decodeRecords returns false (no direct kernel on this path), the records come from the
    // quantised sink instead.
    if (!decoder.decodeRecords(n, inverseStep, d.records.data())) d.records = recordsThroughSink(block, n, inverseStep);
    return d;
}

} // namespace

TEST(Version30Kernels, EveryPathDecodesTheSame)
{
    std::mt19937_64 rng(5);
    // Chunk edges (256 points), group edges (8), and a few thousand.
    for (uint32_t n : {1u, 7u, 8u, 9u, 255u, 256u, 257u, 700u, 4099u}) {
        std::vector<uint64_t> deltas(n), words(n);
        // The first delta is drawn up to 62 bits; later ones are mostly 1 to 4 bytes, with a large
        // one every 97th.
        deltas[0] = rng() >> 2;  // the first code in full
        for (uint32_t i = 1; i < n; ++i)
            deltas[i] = i % 97 == 3 ? rng() >> 3 : valueOfLength(rng, 1 + static_cast<int>(rng() % 4));
        for (uint32_t i = 0; i < n; ++i)
            words[i] = i % 53 == 7 ? rng() : (i % 5 == 0 ? rng() & 0xFFFFFFFF : rng() % (1u << (rng() % 29)));
        const auto whole = version30Block(deltas, words);
        // Stream 1 short of points: the rest come out at the origin, zero.
        const auto shortOne = version30Block(std::vector<uint64_t>(deltas.begin(), deltas.end() - (n + 1) / 2), words);
        for (const auto* block : {&whole, &shortOne}) {
            // Steps within range, steps clamped at 65535, a node without extent.
            for (float inverseStep : {0.5f / 1234.5f, 1e-3f, 0.0f}) {
                Decoded want;
                {
                    UsePath portable(VectorPath::Portable);
                    want = throughSinks(*block, n, inverseStep);
                    // The portable path's array decode must match its own sinks before it serves
                    // as the reference for the others.
                    EXPECT_EQ(intoArrays(*block, n, inverseStep, 1), want) << "portable arrays, n " << n;
                }
                // Only the short block is reported as failed.
                EXPECT_EQ(want.failed, block == &shortOne) << n;
                for (VectorPath path : runnablePaths()) {
                    // The portable path is the reference, so it is not checked against itself.
                    if (path == VectorPath::Portable) continue;
                    UsePath use(path);
                    const char* name = tarnix::platform::vectorPathName(path);
                    EXPECT_EQ(throughSinks(*block, n, inverseStep), want) << "sinks, " << name << ", n " << n;
                    for (size_t misalign : {0, 3, 5})
                        EXPECT_EQ(intoArrays(*block, n, inverseStep, misalign), want)
                            << "arrays, " << name << ", n " << n << ", misaligned by " << misalign;
                }
            }
        }
    }
}

TEST(VectorPaths, ForcedPathIsClampedToTheProcessor)
{
    const VectorPath best = tarnix::platform::processorVectorPath();
    for (VectorPath path : {VectorPath::Portable, VectorPath::Avx2, VectorPath::Avx512}) {
        UsePath use(path);
        const VectorPath taken = tarnix::platform::vectorPath();
        // A forced path is clamped to the processor's best: forcing AVX-512 on an AVX2-only
        // processor gives AVX2.
        EXPECT_EQ(static_cast<int>(taken), std::min(static_cast<int>(path), static_cast<int>(best)))
            << tarnix::platform::vectorPathName(path);
        // A decoder on a path without the direct kernels says so, and the
        // quantised sink stays the way to records.
        tarnix::PointDecoder decoder(nullptr, 0, 1.0, 17, 30, 0);
        uint32_t record[3];
        // decodeRecords returns true only off the portable path; with zero points, nothing is
        // written to the record.
        EXPECT_EQ(decoder.decodeRecords(0, 1.0f, record), taken != VectorPath::Portable)
            << tarnix::platform::vectorPathName(path);
    }
    // Without AVX2, only the portable path could be checked, and the test reports itself as
    // skipped.
    if (best == VectorPath::Portable) GTEST_SKIP() << "no AVX2 here: only the portable path was checked";
}

TEST(VectorPaths, EnvironmentSettings)
{
    using tarnix::platform::vectorPathFromSetting;
    const int best = static_cast<int>(tarnix::platform::processorVectorPath());
    auto clamped = [best](VectorPath p) { return static_cast<VectorPath>(std::min(static_cast<int>(p), best)); };
    const struct {
        const char* setting;
        VectorPath want;
    } cases[] = {
        {nullptr, clamped(VectorPath::Avx512)},      {"", clamped(VectorPath::Avx512)},
        {"0", VectorPath::Portable},                 {"portable", VectorPath::Portable},
        {"avx2", clamped(VectorPath::Avx2)},         {"avx512", clamped(VectorPath::Avx512)},
        {"AVX9", clamped(VectorPath::Avx512)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vectorPathFromSetting(c.setting), c.want) << (c.setting ? c.setting : "(unset)");
}
