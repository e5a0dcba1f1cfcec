// Fuzz target: the bytes of an SPZ file.
#include "splat/SpzFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tarnix::spz::GaussianCloud cloud;
    tarnix::spz::loadSpz(data, size, cloud);
    return 0;
}
