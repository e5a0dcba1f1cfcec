// Runs a fuzz target without a fuzzing engine: over the files given on the
// command line, or, with none, over valid inputs made here and a fixed set of
// damaged copies of them (bytes flipped, fields overwritten with extreme
// values, truncations). CTest runs the second form on every build, so the
// readers meet hostile input even where no fuzzer is installed.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Valid inputs of the target's format (defined beside each target).
std::vector<std::vector<uint8_t>> fuzzSeeds();

namespace {

void run(const std::vector<uint8_t>& input)
{
    LLVMFuzzerTestOneInput(input.data(), input.size());
}

std::vector<uint8_t> damaged(const std::vector<uint8_t>& seed, std::mt19937& rng)
{
    std::vector<uint8_t> out = seed;
    if (out.empty()) return out;
    std::uniform_int_distribution<size_t> at(0, out.size() - 1);
    switch (rng() % 5) {
    case 0:  // flip a few bytes
        for (int k = 0; k < 4; ++k) out[at(rng)] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
    case 1: {  // an extreme 32-bit value at a random place
        const uint32_t values[] = {0u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0x10000u};
        const uint32_t v = values[rng() % 5];
        const size_t p = at(rng);
        for (int b = 0; b < 4 && p + b < out.size(); ++b) out[p + b] = static_cast<uint8_t>(v >> (8 * b));
        break;
    }
    case 2:  // cut short
        out.resize(at(rng));
        break;
    case 3:  // a run of random bytes
        for (size_t p = at(rng), n = 0; p < out.size() && n < 32; ++p, ++n) out[p] = static_cast<uint8_t>(rng());
        break;
    default:  // the first 200 bytes: headers and tables
        for (int k = 0; k < 3; ++k) out[at(rng) % std::min<size_t>(out.size(), 200)] = static_cast<uint8_t>(rng());
        break;
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--write-seeds") {
        // Seeds as files: a starting corpus for the fuzzing engine.
        const auto seeds = fuzzSeeds();
        for (size_t i = 0; i < seeds.size(); ++i) {
            std::ofstream out(std::string(argv[2]) + "/seed-" + std::to_string(i), std::ios::binary);
            out.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
        }
        return 0;
    }
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            std::ifstream in(argv[i], std::ios::binary);
            run(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
        }
        return 0;
    }
    std::mt19937 rng(20261212);
    const auto seeds = fuzzSeeds();
    size_t runs = 0;
    for (const auto& seed : seeds) {
        run(seed);
        for (int k = 0; k < 300; ++k, ++runs) run(damaged(seed, rng));
    }
    std::printf("%zu seeds, %zu damaged inputs: no crash\n", seeds.size(), runs);
    return 0;
}
