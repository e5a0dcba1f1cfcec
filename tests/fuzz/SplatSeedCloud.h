/*
 * Builds a reproducible random splat cloud: the seed fixes the sequence, and each point gets three
 * positions, scales and colours, four rotation values, one alpha and its degree's rest
 * coefficients.
 */
#pragma once
// A small random splat scene of a given degree, the start of the splat
// readers' seeds.
#include "splat/SpzCloud.h"

#include <random>

inline tarnix::spz::GaussianCloud seedSplatCloud(int degree, int points, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    tarnix::spz::GaussianCloud cloud;
    // Rest counts for degrees 0 to 3 are 0, 9, 24 and 45, three channels times 0, 3, 8 or 15.
    const int rest = degree == 0 ? 0 : degree == 1 ? 9 : degree == 2 ? 24 : 45;
    cloud.numPoints = points;
    cloud.shDegree = degree;
    for (int i = 0; i < points; ++i) {
        for (int k = 0; k < 3; ++k) {
            cloud.positions.push_back(u(rng) * 10);
            cloud.scales.push_back(u(rng) * 3 - 4);
            cloud.colors.push_back(u(rng));
        }
        for (int k = 0; k < 4; ++k) cloud.rotations.push_back(u(rng));
        cloud.alphas.push_back(u(rng) * 4);
        for (int k = 0; k < rest; ++k) cloud.sh.push_back(u(rng) * 0.5f);
    }
    return cloud;
}
