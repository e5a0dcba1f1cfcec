#pragma once
// The quantised arrays of an SPZ file, as every version lays them out:
// positions, alphas, colours, scales, rotations and spherical harmonics,
// and their expansion into a GaussianCloud from any source of bytes (one
// gzip stream for versions 1 to 3, one zstd stream per array for version
// 4). A source has `size_t read(uint8_t*, size_t)` and `bool failed()`.
//
// Per point: positions 9 bytes (version 1: 6, three half floats), alpha 1,
// colour 3, scale 3, rotation 3 (versions 1 and 2: x, y, z) or 4
// (versions 3 and 4: "smallest three"), harmonics 3 x 0, 3, 8, 15 or 24
// for degrees 0 to 4. Degree 4 is read and reduced to degree 3.
#include "splat/PagePopulator.h"
#include "splat/SpzCloud.h"
#include "splat/SpzPack.h"
#include "platform/Log.h"

#include <algorithm>

namespace tarnix::spz {

constexpr int kMaxStoredShDegree = 4;

// Coefficients per channel that a file stores for `degree` (0 to 4).
constexpr int storedShCoefficients(int degree)
{
    return degree <= 0 ? 0 : degree == 1 ? 3 : degree == 2 ? 8 : degree == 3 ? 15 : 24;
}

enum SpzArray { kPositions, kAlphas, kColours, kScales, kRotations, kHarmonics, kArrayCount };

inline const char* arrayName(int a)
{
    static const char* const names[] = {"positions", "alphas", "colours", "scales", "rotations", "harmonics"};
    return a >= 0 && a < kArrayCount ? names[a] : "extra";
}

// What a checked header declares.
struct SpzLayout {
    uint32_t version = 0;
    uint32_t count = 0;
    int degree = 0;  // as stored, 0 to 4
    int fixedPointBits = 0;
    uint8_t flags = 0;

    bool half() const { return version == 1; }
    bool smallestThree() const { return version >= 3; }
    int cloudDegree() const { return std::min(degree, kMaxShDegree); }
    uint64_t arrayBytes(int a) const
    {
        const uint64_t n = count;
        switch (a) {
        case kPositions: return n * (half() ? 6 : 9);
        case kAlphas: return n;
        case kColours:
        case kScales: return 3 * n;
        case kRotations: return n * (smallestThree() ? 4 : 3);
        default: return 3 * static_cast<uint64_t>(storedShCoefficients(degree)) * n;
        }
    }
    uint64_t arraysBytes() const
    {
        uint64_t total = 0;
        for (int a = 0; a < kArrayCount; ++a) total += arrayBytes(a);
        return total;
    }
};

namespace detail {

// Reads `units` values of `unitBytes` each piece by piece into `staging`
// and hands every piece to `expand(bytes, units, first)`, so a packed
// array never exists whole and each piece is expanded while in cache.
// `onShort()` is called when the source ends before the array does.
template <class Source, class Expand, class Short>
bool streamArray(Source& source, uint8_t* staging, size_t stagingBytes, size_t units, size_t unitBytes,
                 Expand&& expand, Short&& onShort)
{
    const size_t perPiece = stagingBytes / unitBytes;
    for (size_t done = 0; done < units;) {
        const size_t n = std::min(perPiece, units - done);
        if (source.read(staging, n * unitBytes) != n * unitBytes) {
            onShort();
            return false;
        }
        expand(staging, n, done);
        done += n;
    }
    return true;
}

} // namespace detail

// Sizes `cloud` for the layout and fills it from `sourceFor(array)`, array
// after array. `onShort(array)` explains an array its source did not hold
// whole. False when any array was short; `cloud` is then partly filled.
template <class SourceFor, class Short>
bool expandArrays(const SpzLayout& h, SourceFor&& sourceFor, Short&& onShort, GaussianCloud& cloud)
{
    const size_t n = h.count;
    cloud.resize(static_cast<int>(h.count), h.cloudDegree());
    cloud.flags = h.flags & kFlagAntialiased;
    if (h.degree > kMaxShDegree) logLine("[SPZ] degree-%d harmonics read as degree %d\n", h.degree, kMaxShDegree);
    // The arrays are filled in file order while their pages are made
    // resident ahead of the decoder.
    PagePopulator pages({{cloud.positions.data(), 4 * cloud.positions.size()},
                         {cloud.alphas.data(), 4 * cloud.alphas.size()},
                         {cloud.colors.data(), 4 * cloud.colors.size()},
                         {cloud.scales.data(), 4 * cloud.scales.size()},
                         {cloud.rotations.data(), 4 * cloud.rotations.size()},
                         {cloud.sh.data(), 4 * cloud.sh.size()}},
                        false);
    // 63 KiB: a whole number of every unit size (1, 2, 3, 4, 6, 9, 72) that
    // stays in L2.
    constexpr size_t kStaging = 63 * 1024;
    Array<uint8_t> staging(kStaging);
    uint8_t* buffer = staging.data();
    float* pos = cloud.positions.data();
    const int bits = h.fixedPointBits;
    auto shortOf = [&](int a) { return [&onShort, a] { onShort(a); }; };
    const bool positions =
        h.half() ? detail::streamArray(
                       sourceFor(kPositions), buffer, kStaging, 3 * n, 2,
                       [&](const uint8_t* b, size_t k, size_t at) { unpackHalfPositions(b, k, pos + at); },
                       shortOf(kPositions))
                 : detail::streamArray(
                       sourceFor(kPositions), buffer, kStaging, 3 * n, 3,
                       [&](const uint8_t* b, size_t k, size_t at) { unpackPositions(b, k, bits, pos + at); },
                       shortOf(kPositions));
    if (!positions) return false;
    if (!detail::streamArray(
            sourceFor(kAlphas), buffer, kStaging, n, 1,
            [&](const uint8_t* b, size_t k, size_t at) { unpackAlphas(b, k, cloud.alphas.data() + at); },
            shortOf(kAlphas)))
        return false;
    if (!detail::streamArray(
            sourceFor(kColours), buffer, kStaging, 3 * n, 1,
            [&](const uint8_t* b, size_t k, size_t at) { unpackColours(b, k, cloud.colors.data() + at); },
            shortOf(kColours)))
        return false;
    if (!detail::streamArray(
            sourceFor(kScales), buffer, kStaging, 3 * n, 1,
            [&](const uint8_t* b, size_t k, size_t at) { unpackScales(b, k, cloud.scales.data() + at); },
            shortOf(kScales)))
        return false;
    float* rot = cloud.rotations.data();
    const bool rotations =
        h.smallestThree()
            ? detail::streamArray(
                  sourceFor(kRotations), buffer, kStaging, n, 4,
                  [&](const uint8_t* b, size_t k, size_t at) { unpackSmallestThree(b, k, rot + 4 * at); },
                  shortOf(kRotations))
            : detail::streamArray(
                  sourceFor(kRotations), buffer, kStaging, n, 3,
                  [&](const uint8_t* b, size_t k, size_t at) { unpackRotations(b, k, rot + 4 * at); },
                  shortOf(kRotations));
    if (!rotations) return false;
    // Harmonics go point by point: the coefficients above degree 3 are the
    // tail of each point's bytes and are dropped.
    const size_t storedPerPoint = 3 * static_cast<size_t>(storedShCoefficients(h.degree));
    const size_t keptPerPoint = 3 * static_cast<size_t>(shCoefficientsForDegree(h.cloudDegree()));
    if (storedPerPoint == 0) return true;
    float* sh = cloud.sh.data();
    if (storedPerPoint == keptPerPoint)
        return detail::streamArray(
            sourceFor(kHarmonics), buffer, kStaging, storedPerPoint * n, 1,
            [&](const uint8_t* b, size_t k, size_t at) { unpackSh(b, k, sh + at); }, shortOf(kHarmonics));
    return detail::streamArray(
        sourceFor(kHarmonics), buffer, kStaging, n, storedPerPoint,
        [&](const uint8_t* b, size_t k, size_t at) {
            for (size_t i = 0; i < k; ++i) unpackSh(b + storedPerPoint * i, keptPerPoint, sh + keptPerPoint * (at + i));
        },
        shortOf(kHarmonics));
}

} // namespace tarnix::spz
