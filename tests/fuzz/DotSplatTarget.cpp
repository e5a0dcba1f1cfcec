// Fuzz target: the bytes of a 32-byte-per-splat ".splat" file.
#include "splat/SharedSplatLayouts.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tarnix::spz::GaussianCloud cloud;
    std::string error;
    tarnix::spz::decodeDotSplat(data, size, cloud, error);
    return 0;
}
