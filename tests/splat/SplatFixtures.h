#pragma once
// Small splat files written by the tests themselves: random scenes, PLY
// files with any header, and SPZ content gzipped through zlib directly
// (not through the engine's own compressor).
#include "splat/SpzCloud.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace splattest {

using tarnix::spz::GaussianCloud;

// A scene whose values lie inside every quantiser's range: positions in
// +-span, log scales in [-9, 5], alphas in [-5, 5], colours in [-3, 3],
// coefficients in [-0.9, 0.9], unit rotations (w < 0 when negativeW).
GaussianCloud randomCloud(int count, int degree, float span, uint32_t seed, bool negativeW = false);

// The property names of the standard splat PLY with `rest` f_rest_ fields.
std::vector<std::string> splatProperties(int rest);

// "ply", the format line, "element vertex <declared>", one "property float"
// line per name, `extra` lines before "end_header".
std::string plyHeader(long long declared, const std::vector<std::string>& properties,
                      const std::vector<std::string>& extra = {});

void writeFileBytes(const std::filesystem::path& path, const std::string& header, const void* data = nullptr,
                    size_t bytes = 0);
void writeFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readFileBytes(const std::filesystem::path& path);

// gzip through zlib with the given level and memory level.
std::vector<uint8_t> gzip(const std::vector<uint8_t>& content, int level = 9, int memLevel = 8);
std::vector<uint8_t> gunzip(const std::vector<uint8_t>& compressed);

// An SPZ header (16 bytes) followed by `bodyBytes` bytes of `fill`.
std::vector<uint8_t> spzContent(uint32_t magic, uint32_t version, uint32_t points, uint8_t degree,
                                size_t bodyBytes, uint8_t fill = 0);
// The body size that a version-2 header with these counts implies.
size_t spzBodyBytes(uint32_t points, int degree);

// Largest error each attribute may show after an SPZ round trip: half a
// step of its quantiser (harmonics: half a bucket plus the first rounding).
constexpr float kPositionError = 0.5f / 4096 + 1e-5f;
constexpr float kScaleError = 0.5f / 16 + 1e-5f;
constexpr float kOpacityError = 0.5f / 255 + 1e-5f;
constexpr float kColourError = 0.5f / 38.25f + 1e-5f;
constexpr float kShDegree1Error = 4.5f / 128 + 1e-5f;
constexpr float kShHigherError = 8.5f / 128 + 1e-5f;

// Compares a cloud read back from SPZ with the one that was written.
// `smallestThree`: rotations were stored as "smallest three" words (any
// sign, finer steps) rather than x, y, z bytes with w >= 0.
void expectWithinSteps(const GaussianCloud& in, const GaussianCloud& out, float positionError = kPositionError,
                       bool smallestThree = false);

// Everything `body` writes to standard output.
std::string captureStdout(const std::function<void()>& body);

inline std::string utf8(const std::filesystem::path& path)
{
    const auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

inline float sigmoid(float a)
{
    return 1.0f / (1.0f + std::exp(-a));
}

} // namespace splattest
