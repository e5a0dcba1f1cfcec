// Valid QRN files of every encoding, as seeds.
#include "QrnWriter.h"

#include <vector>

std::vector<std::vector<uint8_t>> fuzzSeeds()
{
    std::vector<std::vector<uint8_t>> seeds;
    for (int version : {17, 18, 20, 21, 30, 31, 200}) {
        qrntest::TestCloud cloud = qrntest::makeCloud(version, 2, 12, static_cast<uint32_t>(version));
        seeds.push_back(qrntest::encodeQrn(cloud));
    }
    return seeds;
}
