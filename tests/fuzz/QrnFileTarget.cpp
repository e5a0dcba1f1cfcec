// Fuzz target: a whole QRN file. Opens the container, then reads, decodes and
// packs the first nodes, as opening and viewing a cloud would.
#include "MemorySource.h"
#include "format/PointDecoder.h"
#include "format/QRN.h"

#include <cstdio>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto source = std::make_shared<qrnfuzz::MemorySource>(data, size);
    tarnix::QRN container(source);
    // An input the container rejects ends the run without any decoding.
    if (!container.valid) return 0;
    std::vector<uint8_t> block;
    // At most 16 nodes are visited, which bounds the work done for each input.
    const size_t nodes = std::min<size_t>(container.nodes.size(), 16);
    for (size_t i = 0; i < nodes; ++i) {
        tarnix::QRNNode& node = *container.nodes[i];
        // Nodes that claim more than 200000 points, or whose data cannot be read, are skipped, so
        // the buffers sized from pointCount below stay bounded.
        if (node.pointCount > 200000 || !node.readData(block)) continue;
        tarnix::PointDecoder decoder(block.data(), block.size(), node.positionScale, node.bytesPerPoint,
                                     node.version, node.pointCount);
        double sum = 0;
        // The callbacks read the last attribute of each point, float 55 of a splat or byte 4 of a
        // point, so every attribute array is touched to its end.
        if (node.isSplat)
            decoder.decodeSplats(node.pointCount, [&](uint32_t, double x, double, double, const float* a) { sum += x + a[55]; });
        else {
            decoder.decodePoints(node.pointCount, [&](uint32_t, double x, double, double, const uint8_t* a) { sum += x + a[4]; });
            // The array path getNodePoints takes.
            std::vector<double> positions(3 * static_cast<size_t>(node.pointCount));
            std::vector<uint8_t> attributes(5 * static_cast<size_t>(node.pointCount));
            tarnix::PointDecoder again(block.data(), block.size(), node.positionScale, node.bytesPerPoint, node.version,
                                       node.pointCount);
            again.decodePointsTo(node.pointCount, positions.data(), node.bounds, attributes.data());
            // Reading the last element touches the ends of both arrays; with zero points there is
            // no last element, hence the guard.
            if (node.pointCount) sum += positions.back() + attributes.back();
        }
        // The buffer holds 60 bytes per point for splat nodes and 12 for other nodes.
        std::vector<uint8_t> packed((node.isSplat ? 60 : 12) * static_cast<size_t>(node.pointCount));
        node.packNode(packed.data(), 12 * static_cast<size_t>(node.pointCount), 12 * static_cast<size_t>(node.pointCount),
                      false);
        if (sum == 12345.678) std::puts("");  // keeps the decode from being optimised away
    }
    return 0;
}
