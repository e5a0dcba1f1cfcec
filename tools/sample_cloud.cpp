// qrn-sample OUT.ply [POINTS]: writes a small synthetic scan, a coloured
// terrain with a few buildings on it, as a binary PLY point cloud (x, y, z,
// red, green, blue, intensity, classification) for `qrn build` to convert.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Its fields total 4+4+4+3+1+1 = 17 bytes, the record size main writes. The struct itself may be
// padded, which is why main copies field by field.
struct Point {
    float x, y, z;
    uint8_t rgb[3], intensity, cls;
};

Point makePoint(std::mt19937& rng)
{
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    Point p;
    p.x = u(rng) * 200.0f;
    p.y = u(rng) * 120.0f;
    // The two waves together give ground heights between -8 and 8.
    float h = 6.0f * std::sin(p.x * 0.05f) * std::cos(p.y * 0.07f) + 2.0f * std::sin(p.x * 0.21f + p.y * 0.13f);
    uint8_t cls = 2;  // ground
    // Three buildings.
    const float bx[3] = {50, 120, 160}, by[3] = {40, 80, 30};
    for (int b = 0; b < 3; ++b) {
        // Each building covers a 20 by 14 footprint around its centre, with flat roofs at 12, 16
        // and 20.
        if (std::fabs(p.x - bx[b]) < 10 && std::fabs(p.y - by[b]) < 7) {
            h = 12.0f + 4.0f * b;
            cls = 6;
        }
    }
    // The offset of 20 keeps every z positive; the noise adds at most ±0.025.
    p.z = h + 20.0f + (u(rng) - 0.5f) * 0.05f;
    // t maps heights -8..22 onto 0..1. Ground gets 0 to about 0.53 and roofs get 0.67, 0.8 and
    // 0.93, so intensity stays within 40..226.
    const float t = std::clamp((h + 8.0f) / 30.0f, 0.0f, 1.0f);
    p.rgb[0] = static_cast<uint8_t>(cls == 6 ? 190 : 60 + 150 * t);
    p.rgb[1] = static_cast<uint8_t>(cls == 6 ? 80 : 140 + 60 * (1 - t));
    p.rgb[2] = static_cast<uint8_t>(cls == 6 ? 60 : 70);
    p.intensity = static_cast<uint8_t>(40 + 200 * t);
    p.cls = cls;
    return p;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: qrn-sample OUT.ply [POINTS]\n");
        return 2;
    }
    // A POINTS argument that is not a number parses as 0 and is rejected below.
    const unsigned long long count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
    if (count == 0) {
        std::fprintf(stderr, "qrn-sample: POINTS must be a positive number\n");
        return 2;
    }
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << "ply\nformat binary_little_endian 1.0\ncomment qrn-sample terrain\nelement vertex " << count
         << "\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\nproperty uchar green\n"
            "property uchar blue\nproperty uchar intensity\nproperty uchar classification\nend_header\n";
    // The fixed seed makes the same POINTS value produce the same file.
    std::mt19937 rng(2026);
    std::vector<char> block;
    constexpr size_t kRecord = 17;
    for (unsigned long long done = 0; done < count && file;) {
        // Writes up to 65536 records, 1,114,112 bytes, per call; the last block holds the
        // remainder.
        const size_t n = static_cast<size_t>(std::min<unsigned long long>(65536, count - done));
        block.resize(n * kRecord);
        for (size_t i = 0; i < n; ++i) {
            const Point p = makePoint(rng);
            char* r = block.data() + i * kRecord;
            std::memcpy(r, &p.x, 4);
            std::memcpy(r + 4, &p.y, 4);
            std::memcpy(r + 8, &p.z, 4);
            std::memcpy(r + 12, p.rgb, 3);
            r[15] = static_cast<char>(p.intensity);
            r[16] = static_cast<char>(p.cls);
        }
        file.write(block.data(), static_cast<std::streamsize>(block.size()));
        done += n;
    }
    if (!file) {
        std::fprintf(stderr, "qrn-sample: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("wrote %s: %llu points\n", argv[1], count);
    return 0;
}
