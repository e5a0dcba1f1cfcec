/*
 * Decodes two shared splat layouts into a GaussianCloud. One is the raw ".splat" format of 32-byte
 * records, read from memory or from a file. The other is the compressed PLY layout, whose vertices
 * pack position, rotation, scale and colour into four 32-bit words bounded by per-chunk min/max
 * values, with optional quantised harmonics in an "sh" element. Each decoder checks counts before
 * sizing the cloud, and on any refusal empties the cloud and sets the error text. Opacities are
 * stored as logits and colours through colourCoefficient.
 */
#include "splat/SharedSplatLayouts.h"

#include "splat/FileBytes.h"
#include "splat/PlyVertexReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

namespace tarnix::spz {

namespace {

constexpr double kC0 = 0.28209479177387814;
constexpr size_t kDotSplatBytes = 32;
constexpr uint64_t kSplatsPerChunk = 256;

// Always returns false so callers can return its result. Resetting the cloud means a failed decode
// never leaves partly filled arrays behind.
bool refuse(GaussianCloud& cloud, std::string& error, std::string message)
{
    cloud = GaussianCloud();
    error = std::move(message);
    return false;
}

// Inverts c = 0.5 + kC0 * coefficient, so a colour of 0.5 gives 0.
float colourCoefficient(double c)
{
    return static_cast<float>((c - 0.5) / kC0);
}

// The logit of an opacity from 0 to 1; the ends, whose logits are
// infinite, are taken a quarter of a byte step inside.
float opacityLogit(double a)
{
    // Example: byte 0 gives a = 0.25/255 ≈ 0.00098 and a logit of about -6.93 instead of minus
    // infinity; a = 0.5 gives 0.
    a = std::clamp(a, 0.25 / 255.0, 254.75 / 255.0);
    return static_cast<float>(-std::log(1.0 / a - 1.0));
}

// Natural logarithm of a linear scale; scales that are not positive (or
// not numbers) become the smallest the engine keeps.
float logScale(float s)
{
    // NaN fails the comparison too, so it also gets log(1e-30) ≈ -69.08.
    return s > 1e-30f ? std::log(s) : std::log(1e-30f);
}

// Unit quaternion (x, y, z, w) from any four values; none usable: identity.
void normalised(double x, double y, double z, double w, float* out)
{
    const double n = std::sqrt(x * x + y * y + z * z + w * w);
    // The negated test also catches a NaN norm. An infinite norm would turn the quotients into
    // zeros or NaN, so it falls back as well.
    if (!(n > 0.0) || !std::isfinite(n)) {
        out[0] = out[1] = out[2] = 0.0f;
        out[3] = 1.0f;
        return;
    }
    out[0] = static_cast<float>(x / n), out[1] = static_cast<float>(y / n), out[2] = static_cast<float>(z / n);
    out[3] = static_cast<float>(w / n);
}

// Reads the low `bits` of v as a fraction from 0 to 1. For 11 bits, 2047 gives 1 and 1024 gives
// about 0.5002.
double unorm(uint32_t v, int bits)
{
    const uint32_t mask = (1u << bits) - 1u;
    return static_cast<double>(v & mask) / mask;
}

double lerp(double a, double b, double t)
{
    return a + (b - a) * t;
}

} // namespace

namespace {

// What each byte of a ".splat" record stands for, worked out once.
struct DotSplatTables {
    // Indexed by byte value. colour and opacity treat the byte as b/255, while component maps
    // bytes around 128, from -1 at 0 up to 127/128 at 255.
    float colour[256];
    float opacity[256];
    float component[256];
    DotSplatTables()
    {
        for (int b = 0; b < 256; ++b) {
            colour[b] = colourCoefficient(b / 255.0);
            opacity[b] = opacityLogit(b / 255.0);
            component[b] = static_cast<float>((b - 128.0) / 128.0);
        }
    }
};

const DotSplatTables& dotSplatTables()
{
    static const DotSplatTables tables;
    return tables;
}

// ln(x) for the normal positive floats, to float precision, without a
// library call: exponent times ln 2 plus ln of the mantissa in
// [sqrt(1/2), sqrt(2)) from the series of atanh. Other values go through
// logScale.
inline float fastLogScale(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    const uint32_t exponentBits = (bits >> 23) & 0xff;
    // Zero and subnormal exponents, infinity, NaN, negative values and values under 1e-30 all fall
    // back, so results match logScale at those edges.
    if (exponentBits == 0 || exponentBits == 0xff || (bits >> 31) || x < 1e-30f) return logScale(x);
    int e = static_cast<int>(exponentBits) - 127;
    // Forcing the exponent field to 127 gives m in [1, 2) with the same mantissa, and halving
    // above sqrt 2 keeps m near 1. Example: x = 3 gives e = 1 and m = 1.5, then m = 0.75 and e =
    // 2, so ln 3 = 2 ln 2 + ln 0.75 ≈ 1.3863 - 0.2877 = 1.0986.
    uint32_t mantissaBits = (bits & 0x7fffff) | 0x3f800000;
    float m;
    std::memcpy(&m, &mantissaBits, 4);
    if (m > 1.41421356f) m *= 0.5f, ++e;
    const double f = static_cast<double>(m) - 1.0;
    // With t = (m-1)/(m+1), ln m = 2 atanh t. Here |t| stays under about 0.172, so terms up to t^9
    // are kept.
    const double t = f / (2.0 + f), t2 = t * t;
    const double series = 2.0 * t * (1.0 + t2 * (1.0 / 3 + t2 * (1.0 / 5 + t2 * (1.0 / 7 + t2 * (1.0 / 9)))));
    return static_cast<float>(e * 0.6931471805599453 + series);
}

// Record layout as read here: six floats in host byte order (position, then linear scale) at bytes
// 0-23, colour bytes at 24-26, opacity at 27, and quaternion components w, x, y, z at 28-31.
// Record j goes to cloud index first + j, so the cloud must already hold first + count splats.
void decodeDotSplats(const uint8_t* bytes, size_t count, size_t first, GaussianCloud& cloud)
{
    const DotSplatTables& t = dotSplatTables();
    for (size_t j = 0; j < count; ++j) {
        const uint8_t* s = bytes + kDotSplatBytes * j;
        const size_t i = first + j;
        float f[6];
        std::memcpy(f, s, sizeof f);
        std::copy(f, f + 3, &cloud.positions[3 * i]);
        for (int k = 0; k < 3; ++k) cloud.scales[3 * i + k] = fastLogScale(f[3 + k]);
        for (int k = 0; k < 3; ++k) cloud.colors[3 * i + k] = t.colour[s[24 + k]];
        cloud.alphas[i] = t.opacity[s[27]];
        const float w = t.component[s[28]], x = t.component[s[29]], y = t.component[s[30]], z = t.component[s[31]];
        const float n2 = x * x + y * y + z * z + w * w;
        float* q = &cloud.rotations[4 * i];
        // The squared length is zero only when all four bytes are 128; that case becomes the
        // identity.
        if (n2 > 0.0f) {
            const float inv = 1.0f / std::sqrt(n2);
            q[0] = x * inv, q[1] = y * inv, q[2] = z * inv, q[3] = w * inv;
        } else {
            q[0] = q[1] = q[2] = 0.0f, q[3] = 1.0f;
        }
    }
}

} // namespace

bool decodeDotSplat(const uint8_t* bytes, size_t size, GaussianCloud& cloud, std::string& error)
{
    // A trailing partial record is refused rather than dropped. An empty buffer decodes to an
    // empty cloud.
    if (size % kDotSplatBytes != 0)
        return refuse(cloud, error,
                      std::to_string(size) + " bytes are not a whole number of 32-byte splats");
    const uint64_t n = size / kDotSplatBytes;
    // The INT32_MAX test guards the int that resize takes.
    if (n > kMaxSharedSplats || n > static_cast<uint64_t>(INT32_MAX))
        return refuse(cloud, error, std::to_string(n) + " splats, more than " + std::to_string(kMaxSharedSplats));
    cloud.resize(static_cast<int>(n), 0);
    cloud.flags = 0;
    decodeDotSplats(bytes, static_cast<size_t>(n), 0, cloud);
    return true;
}

bool readDotSplatFile(const std::string& utf8Path, GaussianCloud& cloud, std::string& error)
{
    cloud = GaussianCloud();
    // Opening at the end makes tellg the file size, so the size is checked before any record is
    // read; seekg(0) later returns to the start.
    std::ifstream in(pathFromUtf8(utf8Path), std::ios::binary | std::ios::ate);
    if (!in) return refuse(cloud, error, "cannot be opened");
    const std::streamoff end = in.tellg();
    if (end < 0) return refuse(cloud, error, "cannot be read");
    const uint64_t size = static_cast<uint64_t>(end);
    if (size % kDotSplatBytes != 0)
        return refuse(cloud, error, std::to_string(size) + " bytes are not a whole number of 32-byte splats");
    const uint64_t n = size / kDotSplatBytes;
    if (n > kMaxSharedSplats || n > static_cast<uint64_t>(INT32_MAX))
        return refuse(cloud, error, std::to_string(n) + " splats, more than " + std::to_string(kMaxSharedSplats));
    cloud.resize(static_cast<int>(n), 0);
    cloud.flags = 0;
    in.seekg(0);
    // 64 KiB at a time: read and decoded while in cache.
    constexpr size_t kPerPiece = 2048;
    std::vector<uint8_t> piece(kPerPiece * kDotSplatBytes);
    for (size_t done = 0; done < n;) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(kPerPiece, n - done));
        // A short read refuses the whole file, naming the first splat of the piece that failed.
        if (!in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(count * kDotSplatBytes)))
            return refuse(cloud, error, "cannot be read past splat " + std::to_string(done));
        decodeDotSplats(piece.data(), count, done, cloud);
        done += count;
    }
    return true;
}

// Recognised by an element named "chunk" plus a vertex property named packed_position. The other
// packed properties are checked only when reading.
bool isCompressedPly(const ply::Header& header)
{
    const ply::Element* vertex = header.find("vertex");
    if (!header.find("chunk") || !vertex) return false;
    return std::any_of(vertex->properties.begin(), vertex->properties.end(),
                       [](const ply::Property& p) { return p.name == "packed_position"; });
}

// Three readers work over the same file, one each for the chunk, vertex and sh elements, and each
// opens the file itself. The vertex and sh readers advance in step, 4096 rows per pass.
bool readCompressedPly(const std::string& utf8Path, GaussianCloud& cloud, std::string& error)
{
    cloud = GaussianCloud();
    const auto faulted = [&](const ply::VertexReader& r, const char* element) {
        return refuse(cloud, error, std::string(element) + ": " + ply::describe(r.fault()));
    };
    // The chunk bounds first; a chunk is a few dozen bytes and covers 256 splats.
    ply::VertexReader chunks;
    if (!chunks.open(utf8Path, "chunk")) return faulted(chunks, "chunk");
    static const char* const kBounds[] = {"min_x",       "min_y",       "min_z",       "max_x",       "max_y",
                                          "max_z",       "min_scale_x", "min_scale_y", "min_scale_z", "max_scale_x",
                                          "max_scale_y", "max_scale_z"};
    static const char* const kColourBounds[] = {"min_r", "min_g", "min_b", "max_r", "max_g", "max_b"};
    std::vector<int> columns;
    // The twelve position and scale bounds are required. The six colour bounds are used only when
    // all are present; otherwise the columns are cut back to twelve, so perChunk is 12 or 18.
    for (const char* name : kBounds) {
        columns.push_back(chunks.find(name));
        if (columns.back() < 0) return refuse(cloud, error, std::string("the chunk element has no ") + name);
    }
    bool colourBounds = true;
    for (const char* name : kColourBounds) {
        columns.push_back(chunks.find(name));
        colourBounds = colourBounds && columns.back() >= 0;
    }
    if (!colourBounds) columns.resize(12);
    const size_t perChunk = columns.size();

    ply::VertexReader vertices;
    if (!vertices.open(utf8Path)) return faulted(vertices, "vertex");
    const uint64_t n = vertices.count();
    if (n > kMaxSharedSplats || n > static_cast<uint64_t>(INT32_MAX))
        return refuse(cloud, error, std::to_string(n) + " splats, more than " + std::to_string(kMaxSharedSplats));
    // One chunk per 256 splats, rounded up: 1000 splats need 4 chunks. Extra chunks are allowed
    // and never read.
    const uint64_t needed = (n + kSplatsPerChunk - 1) / kSplatsPerChunk;
    if (chunks.count() < needed)
        return refuse(cloud, error,
                      std::to_string(chunks.count()) + " chunks cannot bound " + std::to_string(n) + " splats");
    std::vector<float> bounds(static_cast<size_t>(needed) * perChunk);
    chunks.select(columns);
    if (chunks.read(static_cast<size_t>(needed), bounds.data()) != needed) return faulted(chunks, "chunk");

    static const char* const kPacked[] = {"packed_position", "packed_rotation", "packed_scale", "packed_color"};
    std::vector<int> packed;
    for (const char* name : kPacked) {
        packed.push_back(vertices.find(name));
        if (packed.back() < 0) return refuse(cloud, error, std::string("the vertex element has no ") + name);
        // Int32 is accepted too. The value comes back as a double and is cast through int64 to
        // uint32 below, which keeps its 32 bits, so -1 becomes 0xFFFFFFFF.
        if (vertices.typeOf(packed.back()) != ply::Type::UInt32 && vertices.typeOf(packed.back()) != ply::Type::Int32)
            return refuse(cloud, error, std::string(name) + " is not a 32-bit integer");
    }
    vertices.select(packed);

    // Optional harmonics: 9, 24 or 45 bytes of f_rest_* per splat.
    ply::VertexReader sh;
    std::vector<int> rest;
    int degree = 0;
    if (const ply::Element* e = vertices.header().find("sh")) {
        if (e->count != n)
            return refuse(cloud, error, "the sh element has " + std::to_string(e->count) + " items for " +
                                            std::to_string(n) + " splats");
        if (!sh.open(utf8Path, "sh")) return faulted(sh, "sh");
        // Takes f_rest_0, f_rest_1 and so on until the first missing index, so a gap ends the list
        // early. 9, 24 or 45 give degree 1, 2 or 3 (3, 8 or 15 per channel). None gives degree 0,
        // and the sh element is then never read.
        while (sh.find("f_rest_" + std::to_string(rest.size())) >= 0)
            rest.push_back(sh.find("f_rest_" + std::to_string(rest.size())));
        if (rest.size() != 0 && rest.size() != 9 && rest.size() != 24 && rest.size() != 45)
            return refuse(cloud, error, "the sh element has " + std::to_string(rest.size()) +
                                            " coefficients, not 9, 24 or 45");
        degree = rest.size() == 9 ? 1 : rest.size() == 24 ? 2 : rest.size() == 45 ? 3 : 0;
        sh.select(rest);
    }
    const size_t perChannel = rest.size() / 3;

    cloud.resize(static_cast<int>(n), degree);
    cloud.flags = 0;
    constexpr size_t kRows = 4096;
    std::vector<double> words(kRows * 4);
    std::vector<float> coefficients(kRows * rest.size());
    const double kRoot2 = std::sqrt(2.0);
    for (uint64_t done = 0; done < n;) {
        const size_t rows = static_cast<size_t>(std::min<uint64_t>(kRows, n - done));
        if (vertices.read(rows, words.data()) != rows) return faulted(vertices, "vertex");
        if (!rest.empty() && sh.read(rows, coefficients.data()) != rows) return faulted(sh, "sh");
        for (size_t r = 0; r < rows; ++r) {
            const size_t i = static_cast<size_t>(done) + r;
            // Splat i uses chunk i / 256. Position is bounded by b[0..2] and b[3..5], scale by
            // b[6..8] and b[9..11], and colour by b[12..14] and b[15..17].
            const float* b = &bounds[i / kSplatsPerChunk * perChunk];
            const auto word = [&](int k) { return static_cast<uint32_t>(static_cast<int64_t>(words[4 * r + k])); };
            const uint32_t p = word(0), q = word(1), s = word(2), c = word(3);
            // Each word splits 11, 10 and 11 bits from the top: x from bits 21-31, y from 11-20
            // and z from 0-10. Scales are interpolated the same way and stored as given, with no
            // logarithm.
            cloud.positions[3 * i] = static_cast<float>(lerp(b[0], b[3], unorm(p >> 21, 11)));
            cloud.positions[3 * i + 1] = static_cast<float>(lerp(b[1], b[4], unorm(p >> 11, 10)));
            cloud.positions[3 * i + 2] = static_cast<float>(lerp(b[2], b[5], unorm(p, 11)));
            cloud.scales[3 * i] = static_cast<float>(lerp(b[6], b[9], unorm(s >> 21, 11)));
            cloud.scales[3 * i + 1] = static_cast<float>(lerp(b[7], b[10], unorm(s >> 11, 10)));
            cloud.scales[3 * i + 2] = static_cast<float>(lerp(b[8], b[11], unorm(s, 11)));
            // Rotation: components in the order w, x, y, z; the largest is rebuilt.
            const unsigned largest = q >> 30;
            double wxyz[4];
            double sum = 0.0;
            int shift = 20;
            for (unsigned k = 0; k < 4; ++k) {
                if (k == largest) continue;
                wxyz[k] = (unorm(q >> shift, 10) - 0.5) * kRoot2;
                sum += wxyz[k] * wxyz[k];
                shift -= 10;
            }
            wxyz[largest] = std::sqrt(std::max(0.0, 1.0 - sum));
            normalised(wxyz[1], wxyz[2], wxyz[3], wxyz[0], &cloud.rotations[4 * i]);
            for (int k = 0; k < 3; ++k) {
                // Red, green and blue are the top three bytes of c, and alpha is the lowest.
                // Without colour bounds, the byte fraction itself is the colour.
                const double t = unorm(c >> (24 - 8 * k), 8);
                cloud.colors[3 * i + k] = colourCoefficient(colourBounds ? lerp(b[12 + k], b[15 + k], t) : t);
            }
            cloud.alphas[i] = opacityLogit(unorm(c, 8));
            // Rest coefficients come grouped by channel; the record wants
            // coefficient-major, then channel.
            const float* h = coefficients.data() + r * rest.size();
            float* out = cloud.sh.data() + i * rest.size();
            for (size_t k = 0; k < perChannel; ++k)
                for (size_t ch = 0; ch < 3; ++ch) {
                    const float byte = h[ch * perChannel + k];
                    // Each byte b becomes (b + 0.5) / 256, with 0 and 255 pinned to 0 and 1, and
                    // is then mapped to [-4, 4]. Byte 128 gives about 0.0156, and 255 gives 4.
                    const double t = byte <= 0.0f ? 0.0 : byte >= 255.0f ? 1.0 : (byte + 0.5) / 256.0;
                    out[3 * k + ch] = static_cast<float>((t - 0.5) * 8.0);
                }
        }
        done += rows;
    }
    return true;
}

} // namespace tarnix::spz
