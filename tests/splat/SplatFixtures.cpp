/*
 * Builds inputs and checks shared by the splat tests. Seeded random scenes keep every value inside
 * the SPZ quantisers' ranges, and the comparison helper then allows each attribute half a
 * quantiser step after a round trip. PLY headers are assembled from property names and written
 * with raw float bodies, while SPZ content is built byte by byte and compressed or decompressed
 * through zlib directly. Standard output capture lets a test both silence and inspect the messages
 * the readers print.
 */
#include "SplatFixtures.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace splattest {

GaussianCloud randomCloud(int count, int degree, float span, uint32_t seed, bool negativeW)
{
    // A fixed seed gives the same scene on every run.
    std::mt19937 rng(seed);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    GaussianCloud cloud;
    // resize sizes every array for count points at this degree before the loops fill them.
    cloud.resize(count, degree);
    for (float& v : cloud.positions) v = uniform(-span, span);
    for (float& v : cloud.scales) v = uniform(-9.0f, 5.0f);
    for (float& v : cloud.alphas) v = uniform(-5.0f, 5.0f);
    for (float& v : cloud.colors) v = uniform(-3.0f, 3.0f);
    for (float& v : cloud.sh) v = uniform(-0.9f, 0.9f);
    for (int i = 0; i < count; ++i) {
        float q[4];
        float norm = 0;
        for (float& c : q) {
            c = uniform(-1.0f, 1.0f);
            norm += c * c;
        }
        norm = std::sqrt(norm);
        // Chooses the sign so that w's sign matches negativeW: with negativeW false and q[3] =
        // -0.3 the condition is false, so the whole quaternion is negated and w becomes positive.
        float sign = (q[3] < 0) == negativeW ? 1.0f : -1.0f;
        for (int k = 0; k < 4; ++k) cloud.rotations[4 * static_cast<size_t>(i) + k] = sign * q[k] / norm;
    }
    return cloud;
}

// ASSERT failures return only from this helper; gtest still marks the calling test failed, and
// that test keeps running.
void expectWithinSteps(const GaussianCloud& in, const GaussianCloud& out, float positionError, bool smallestThree)
{
    ASSERT_EQ(out.numPoints, in.numPoints);
    ASSERT_EQ(out.shDegree, in.shDegree);
    ASSERT_TRUE(out.consistent());
    const size_t n = static_cast<size_t>(in.numPoints);
    for (size_t i = 0; i < 3 * n; ++i) {
        ASSERT_NEAR(out.positions[i], in.positions[i], positionError) << "position " << i;
        ASSERT_NEAR(out.scales[i], in.scales[i], kScaleError) << "scale " << i;
        ASSERT_NEAR(out.colors[i], in.colors[i], kColourError) << "colour " << i;
    }
    for (size_t i = 0; i < n; ++i) {
        // Opacity is compared after the sigmoid because its tolerance is in opacity, not in logit.
        ASSERT_NEAR(sigmoid(out.alphas[i]), sigmoid(in.alphas[i]), kOpacityError) << "alpha " << i;
        const float* a = &in.rotations[4 * i];
        const float* b = &out.rotations[4 * i];
        float dot = 0;
        for (int k = 0; k < 4; ++k) dot += a[k] * b[k];
        if (smallestThree) {
            // Three components in steps of 1 / (511 sqrt 2), the fourth rebuilt.
            const float sign = dot < 0 ? -1.0f : 1.0f;
            for (int k = 0; k < 4; ++k) ASSERT_NEAR(b[k], sign * a[k], 0.003f) << "rotation " << i;
            continue;
        }
        // In this form w is stored non-negative, so the reader rebuilds w >= 0 and the input is
        // compared after flipping by the sign of its own w.
        ASSERT_GE(b[3], 0.0f);
        const float sign = a[3] < 0 ? -1.0f : 1.0f;  // q and -q are one rotation
        // Half a byte step of x, y and z, which the quantiser maps with a scale of 127.5.
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(b[k], sign * a[k], 0.5f / 127.5f + 1e-5f) << "rotation " << i;
        // w is rebuilt from x, y and z, so near w = 0 it carries their error
        // amplified; the rotation stays within a few degrees.
        ASSERT_GT(std::fabs(dot), 0.99f) << "rotation " << i;
    }
    // Coefficient floats per point; max(n, 1) avoids dividing by zero on an empty scene. When sh
    // is empty, perPoint is 0 and the loop below never evaluates i % 0.
    const size_t perPoint = in.sh.size() / std::max<size_t>(n, 1);
    // The first 9 floats of each point are the three degree-1 coefficients of three channels,
    // which are held to the finer tolerance.
    for (size_t i = 0; i < in.sh.size(); ++i)
        ASSERT_NEAR(out.sh[i], in.sh[i], i % perPoint < 9 ? kShDegree1Error : kShHigherError) << "sh " << i;
}

std::vector<std::string> splatProperties(int rest)
{
    // The list has 17 + rest names, for example 62 when rest is 45.
    std::vector<std::string> names = {"x", "y", "z", "nx", "ny", "nz", "f_dc_0", "f_dc_1", "f_dc_2"};
    for (int i = 0; i < rest; ++i) names.push_back("f_rest_" + std::to_string(i));
    for (const char* n : {"opacity", "scale_0", "scale_1", "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"})
        names.push_back(n);
    return names;
}

// The count is written as given, so tests can declare counts that the body does not hold.
std::string plyHeader(long long declared, const std::vector<std::string>& properties,
                      const std::vector<std::string>& extra)
{
    std::string h = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(declared) + "\n";
    for (const auto& p : properties) h += "property float " + p + "\n";
    for (const auto& e : extra) h += e + "\n";
    return h + "end_header\n";
}

void writeFileBytes(const std::filesystem::path& path, const std::string& header, const void* data, size_t bytes)
{
    // trunc replaces any earlier file of the same name.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    // Nothing is written when bytes is 0, so data may be null then.
    if (bytes) out.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
}

void writeFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    writeFileBytes(path, std::string(), bytes.data(), bytes.size());
}

std::vector<uint8_t> readFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing file gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> gzip(const std::vector<uint8_t>& content, int level, int memLevel)
{
    z_stream z{};
    // Window bits of 31 are 15 plus 16, which makes zlib write a gzip wrapper instead of a zlib
    // one.
    if (deflateInit2(&z, level, Z_DEFLATED, 31, memLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound plus a margin lets a single Z_FINISH call finish the stream, and any result
    // other than Z_STREAM_END is an error.
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(content.size())) + 64);
    z.next_in = const_cast<Bytef*>(content.data());
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    // deflateEnd runs before the check, so the stream is freed on both paths.
    deflateEnd(&z);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

std::vector<uint8_t> gunzip(const std::vector<uint8_t>& compressed)
{
    z_stream z{};
    // 31 again selects gzip decoding.
    if (inflateInit2(&z, 31) != Z_OK) throw std::runtime_error("inflateInit2");
    std::vector<uint8_t> out;
    uint8_t buffer[65536];
    z.next_in = const_cast<Bytef*>(compressed.data());
    z.avail_in = static_cast<uInt>(compressed.size());
    int result = Z_OK;
    // Runs until inflate stops returning Z_OK: Z_STREAM_END at the end of the first gzip member,
    // or an error such as Z_BUF_ERROR on truncated input, which is thrown below.
    while (result == Z_OK) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    }
    inflateEnd(&z);
    if (result != Z_STREAM_END) throw std::runtime_error("inflate");
    return out;
}

std::vector<uint8_t> spzContent(uint32_t magic, uint32_t version, uint32_t points, uint8_t degree,
                                size_t bodyBytes, uint8_t fill)
{
    // All 16 + bodyBytes bytes start as fill, and the header fields below overwrite the first 16.
    std::vector<uint8_t> bytes(16 + bodyBytes, fill);
    // memcpy stores the 32-bit fields in the host's byte order.
    std::memcpy(bytes.data(), &magic, 4);
    std::memcpy(bytes.data() + 4, &version, 4);
    std::memcpy(bytes.data() + 8, &points, 4);
    bytes[12] = degree;
    // Byte 13 is the count of fractional position bits (12, as in quantisePosition(value, 12,
    // ...)), byte 14 holds the flags and byte 15 is zero.
    bytes[13] = 12;
    bytes[14] = 0;
    bytes[15] = 0;
    return bytes;
}

size_t spzBodyBytes(uint32_t points, int degree)
{
    // Per point: 9 position bytes, 1 opacity, 3 colour, 3 scale and 3 rotation, then 3 bytes per
    // coefficient. For 3 points at degree 1 (3 coefficients) that is 3 × (19 + 9) = 84.
    return static_cast<size_t>(points) * (9 + 1 + 3 + 3 + 3 + 3 * tarnix::spz::shCoefficientsForDegree(degree));
}

std::string captureStdout(const std::function<void()>& body)
{
    // An ASSERT failing inside body returns only from body, so the capture is always ended.
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

} // namespace splattest
