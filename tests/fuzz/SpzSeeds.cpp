// Valid SPZ files as seeds: version 2 of degrees 0 to 3, version 4 of
// degrees 0 to 3 and with an extension record, version 3 with
// "smallest three" rotations and degree-4 harmonics.
#include "SplatSeedCloud.h"
#include "format/ByteIO.h"
#include "splat/Gzip.h"
#include "splat/SpzFile.h"
#include "splat/SpzPack.h"
#include "splat/SpzVersion4.h"

#include <vector>

namespace {

namespace spz = tarnix::spz;

// Version 3: the version-2 content with four-byte rotations and nine more
// coefficients per channel (degree 4).
std::vector<uint8_t> version3(const spz::GaussianCloud& cloud)
{
    spz::PackedSplats packed;
    if (!spz::packGaussians(cloud, packed)) return {};
    const size_t n = static_cast<size_t>(cloud.numPoints);
    spz::Array<uint8_t> content(16);
    tarnix::storeLE<uint32_t>(content.data(), spz::kSpzMagic);
    tarnix::storeLE<uint32_t>(content.data() + 4, 3);
    tarnix::storeLE<uint32_t>(content.data() + 8, static_cast<uint32_t>(n));
    content[12] = 4;
    content[13] = static_cast<uint8_t>(packed.fixedPointBits);
    for (const auto* a : {&packed.positions, &packed.alphas, &packed.colors, &packed.scales})
        content.insert(content.end(), a->begin(), a->end());
    for (size_t i = 0; i < n; ++i) {
        uint8_t word[4];
        tarnix::storeLE<uint32_t>(word, spz::quantiseSmallestThree(&cloud.rotations[4 * i]));
        content.insert(content.end(), word, word + 4);
    }
    for (size_t i = 0; i < n; ++i) {
        content.insert(content.end(), packed.sh.begin() + 45 * i, packed.sh.begin() + 45 * (i + 1));
        content.insert(content.end(), 27, 128);
    }
    spz::Array<uint8_t> gz;
    spz::gzipBytes(content.data(), content.size(), gz);
    return {gz.begin(), gz.end()};
}

// A version-4 file with a 12-byte extension record between header and table.
std::vector<uint8_t> withExtension(const spz::Array<uint8_t>& v4)
{
    std::vector<uint8_t> out(v4.begin(), v4.begin() + 32);
    const uint8_t record[12] = {1, 0, 2, 0, 4, 0, 0, 0, 9, 9, 9, 9};
    out.insert(out.end(), record, record + 12);
    out.insert(out.end(), v4.begin() + 32, v4.end());
    out[14] |= 2;
    tarnix::storeLE<uint32_t>(out.data() + 16, 44);
    return out;
}

} // namespace

std::vector<std::vector<uint8_t>> fuzzSeeds()
{
    std::vector<std::vector<uint8_t>> seeds;
    for (int degree = 0; degree <= 3; ++degree) {
        spz::Array<uint8_t> bytes;
        if (spz::saveSpz(seedSplatCloud(degree, 40, 5 + degree), bytes))
            seeds.emplace_back(bytes.data(), bytes.data() + bytes.size());
        if (spz::saveSpzVersion4(seedSplatCloud(degree, 40, 15 + degree), bytes)) {
            seeds.emplace_back(bytes.data(), bytes.data() + bytes.size());
            if (degree == 2) seeds.push_back(withExtension(bytes));
        }
    }
    seeds.push_back(version3(seedSplatCloud(3, 30, 31)));
    return seeds;
}
