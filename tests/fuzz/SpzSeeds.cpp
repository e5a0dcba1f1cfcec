// Valid SPZ files of degrees 0 to 3, as seeds.
#include "SplatSeedCloud.h"
#include "splat/SpzFile.h"

#include <vector>

std::vector<std::vector<uint8_t>> fuzzSeeds()
{
    std::vector<std::vector<uint8_t>> seeds;
    for (int degree = 0; degree <= 3; ++degree) {
        tarnix::spz::Array<uint8_t> bytes;
        if (tarnix::spz::saveSpz(seedSplatCloud(degree, 40, 5 + degree), bytes))
            seeds.emplace_back(bytes.data(), bytes.data() + bytes.size());
    }
    return seeds;
}
