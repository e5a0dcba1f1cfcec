// Valid splat PLY files of degrees 0 to 3, as seeds.
#include "splat/SplatPly.h"

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

std::vector<std::vector<uint8_t>> fuzzSeeds()
{
    std::vector<std::vector<uint8_t>> seeds;
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const std::string path = "/tmp/tarnix-fuzz-seed-" + std::to_string(getpid()) + ".ply";
    for (int degree = 0; degree <= 3; ++degree) {
        tarnix::spz::GaussianCloud cloud;
        const int n = 20;
        const int rest = degree == 0 ? 0 : degree == 1 ? 9 : degree == 2 ? 24 : 45;
        cloud.numPoints = n;
        cloud.shDegree = degree;
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < 3; ++k) {
                cloud.positions.push_back(u(rng) * 10);
                cloud.scales.push_back(u(rng) * 3 - 4);
                cloud.colors.push_back(u(rng));
            }
            for (int k = 0; k < 4; ++k) cloud.rotations.push_back(u(rng));
            cloud.alphas.push_back(u(rng) * 4);
            for (int k = 0; k < rest; ++k) cloud.sh.push_back(u(rng) * 0.5f);
        }
        if (!tarnix::spz::writeSplatPly(cloud, path)) continue;
        std::ifstream in(path, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(path.c_str());
    return seeds;
}
