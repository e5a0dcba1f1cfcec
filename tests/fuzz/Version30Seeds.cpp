// Version-30 stream pairs as seeds: short and long varints, a long first
// Morton code, several chunks of points.
#include "format/Varint.h"

#include <cstring>
#include <random>
#include <vector>

std::vector<std::vector<uint8_t>> fuzzSeeds()
{
    std::vector<std::vector<uint8_t>> seeds;
    std::mt19937_64 rng(3);
    for (uint32_t points : {1u, 9u, 300u, 1100u}) {
        std::vector<uint8_t> one, two;
        for (uint32_t i = 0; i < points; ++i) {
            // Stream one starts with one large value, then mostly values below 300 with every
            // seventh index up to 2^27; stream two mixes values below 2^32 with values below 4096.
            tarnix::varint::append(one, i == 0 ? rng() >> 2 : rng() % (i % 7 == 0 ? 1u << 27 : 300u));
            tarnix::varint::append(two, rng() % (i % 3 == 0 ? 1ull << 32 : 1u << 12));
        }
        // The header the target parses: the point count low byte first, then the four-byte length
        // of stream one in host order.
        std::vector<uint8_t> seed = {static_cast<uint8_t>(points), static_cast<uint8_t>(points >> 8)};
        const uint32_t length = static_cast<uint32_t>(one.size());
        seed.resize(6);
        std::memcpy(seed.data() + 2, &length, 4);
        seed.insert(seed.end(), one.begin(), one.end());
        seed.insert(seed.end(), two.begin(), two.end());
        seeds.push_back(seed);
    }
    return seeds;
}
