// Fuzz target: the bytes of a Gaussian-splat PLY file, read whole and
// through the streaming reader.
#include "splat/GaussianStream.h"
#include "splat/SplatPly.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The readers take a path, so the input goes to a temporary file named once per process and
    // overwritten on every run.
    static const std::string path = "/tmp/tarnix-fuzz-" + std::to_string(getpid()) + ".ply";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    tarnix::spz::GaussianCloud cloud;
    tarnix::spz::readPly(path, cloud);
    tarnix::GaussianStream stream;
    const int total = stream.open(path);
    std::vector<double> positions(3 * 64);
    std::vector<float> attributes(56 * 64);
    // The streaming reader is read 64 vertices at a time, stopping at 4096 or when a read returns
    // nothing.
    for (int start = 0; start < total && start < 4096;) {
        const int n = stream.read(start, 64, positions.data(), attributes.data());
        if (n <= 0) break;
        start += n;
    }
    stream.close();
    return 0;
}
