// Valid ".splat" files as seeds: a few splats with every byte field used.
#include <cstdint>
#include <cstring>
#include <vector>

std::vector<std::vector<uint8_t>> fuzzSeeds()
{
    std::vector<std::vector<uint8_t>> seeds;
    for (int count : {0, 1, 7}) {
        std::vector<uint8_t> file;
        for (int i = 0; i < count; ++i) {
            const float values[6] = {1.0f * i, -2.0f, 3.5f, 0.1f, 0.0f, -1.0f};  // a zero and a negative scale
            const uint8_t* p = reinterpret_cast<const uint8_t*>(values);
            file.insert(file.end(), p, p + sizeof values);
            for (int b : {0, 128, 255, 255 - i, 128, 128, 128, 0}) file.push_back(static_cast<uint8_t>(b));
        }
        seeds.push_back(file);
    }
    return seeds;
}
