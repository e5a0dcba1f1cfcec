#pragma once
// Encodes the points of one build node into the data block the reader
// decodes: raw float records (modes 20, 21) or two zstd-compressed streams of
// Morton-code deltas and attribute deltas (modes 30, 31). One encoder per
// compile thread keeps its work buffers between nodes.
#include "build/BuildFormat.h"
#include "build/PointList.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnix::build {

class NodeEncoder {
public:
    // Encodes `points` (cloud coordinates) of a node whose box starts at
    // `boxMin`, at `resolution` position units per coordinate unit. `block`
    // receives the block and `kept` its point count (the compressed modes
    // keep one point per position cell). False, with `error` set, when
    // compression fails.
    bool encode(const BuildFormat& format, const double boxMin[3], double resolution, const PointList& points,
                std::vector<uint8_t>& block, uint32_t& kept, std::string& error);

    // The calling thread's encoder.
    static NodeEncoder& forThread();

    // Makes every later compression fail, for tests of the failure path.
    static void failCompressionForTesting(bool fail);

private:
    struct Keyed {
        uint64_t code;
        uint32_t index;
    };
    void encodeRaw(const BuildFormat& format, const double boxMin[3], const PointList& points,
                   std::vector<uint8_t>& block);
    // Sorts the points along the Morton curve and keeps the first of each
    // code: fills order_ with their indices and stream1_ with the deltas.
    void encodePositions(const double boxMin[3], double resolution, const PointList& points);
    void encodeColours(const PointList& points);
    void encodeSplatColumns(const PointList& points);
    bool compress(const std::vector<uint8_t>& stream, std::vector<uint8_t>& out, const char* what,
                  std::string& error);

    std::vector<Keyed> keys_, sorted_;
    std::vector<uint32_t> order_;
    std::vector<uint8_t> stream1_, stream2_, packed1_, packed2_;
};

} // namespace tarnix::build
