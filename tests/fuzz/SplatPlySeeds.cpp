// Valid splat PLY files of degrees 0 to 3, as seeds.
#include "SplatSeedCloud.h"
#include "splat/SplatPly.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

std::vector<std::vector<uint8_t>> fuzzSeeds()
{
    std::vector<std::vector<uint8_t>> seeds;
    const std::string path = "/tmp/tarnix-fuzz-seed-" + std::to_string(getpid()) + ".ply";
    for (int degree = 0; degree <= 3; ++degree) {
        if (!tarnix::spz::writeSplatPly(seedSplatCloud(degree, 20, 9 + degree), path)) continue;
        std::ifstream in(path, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(path.c_str());
    return seeds;
}
