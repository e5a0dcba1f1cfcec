// Valid splat PLY files of degrees 0 to 3, as seeds, and the same scene as
// ASCII, big-endian with a uchar colour, and with elements around the vertices.
#include "SplatSeedCloud.h"
#include "splat/SplatPly.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

std::vector<std::vector<uint8_t>> fuzzSeeds()
{
    std::vector<std::vector<uint8_t>> seeds;
    // The PLY writer takes a path, so each degree is written to a temporary file named with the
    // process id and then read back whole.
    const std::string path = "/tmp/tarnix-fuzz-seed-" + std::to_string(getpid()) + ".ply";
    for (int degree = 0; degree <= 3; ++degree) {
        // A degree whose write fails adds no seed, so fewer than four binary seeds can result.
        if (!tarnix::spz::writeSplatPly(seedSplatCloud(degree, 20, 9 + degree), path)) continue;
        std::ifstream in(path, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The one file is reused for all four degrees and removed once at the end.
    std::remove(path.c_str());
    const std::string head = "ply\nformat ascii 1.0\nelement vertex 2\n";
    std::string names;
    // Seventeen property names shared by the ASCII and big-endian seeds: position, three dc
    // colours, opacity, three scales, four rotations and three rest coefficients.
    for (const char* n : {"x", "y", "z", "f_dc_0", "f_dc_1", "f_dc_2", "opacity", "scale_0", "scale_1", "scale_2",
                          "rot_0", "rot_1", "rot_2", "rot_3", "f_rest_0", "f_rest_1", "f_rest_2"})
        names += std::string("property float ") + n + "\n";
    // Two vertices, each written as a line of seventeen values in the property order above.
    const std::string ascii = head + names + "end_header\n" +
                              "1 2 3 0.1 0.2 0.3 0.5 -3 -3 -3 1 0 0 0 0.1 0.2 0.3\n"
                              "-1 -2 -3 0.1 0.2 0.3 0.5 -3 -3 -3 0 1 0 0 0.1 0.2 0.3\n";
    seeds.emplace_back(ascii.begin(), ascii.end());
    // Big-endian, a uchar red before the floats, a face element before and
    // a camera element after the vertices.
    std::string big = "ply\nformat binary_big_endian 1.0\nelement face 1\nproperty list uchar int idx\n"
                      "element vertex 2\nproperty uchar red\n" + names + "element camera 1\nproperty double fov\nend_header\n";
    // The single face record, which comes before the vertices in the body as the header orders
    // them.
    big += std::string("\x01\x00\x00\x00\x07", 5);
    for (int v = 0; v < 2; ++v) {
        // Each vertex starts with its uchar red, value 200, followed by seventeen four-byte
        // floats.
        big += static_cast<char>(200);
        for (int k = 0; k < 17; ++k) big += std::string("\x3f\x00\x00\x00", 4);
    }
    // Eight bytes fill the one double of the camera element.
    big += std::string(8, '\x40');
    seeds.emplace_back(big.begin(), big.end());
    // A compressed splat PLY: two chunks with colour bounds, 300 packed
    // vertices and degree-1 harmonics bytes.
    std::string packed = "ply\nformat binary_little_endian 1.0\nelement chunk 2\n";
    for (const char* n : {"min_x", "min_y", "min_z", "max_x", "max_y", "max_z", "min_scale_x", "min_scale_y",
                          "min_scale_z", "max_scale_x", "max_scale_y", "max_scale_z", "min_r", "min_g", "min_b",
                          "max_r", "max_g", "max_b"})
        packed += std::string("property float ") + n + "\n";
    packed += "element vertex 300\n";
    for (const char* n : {"packed_position", "packed_rotation", "packed_scale", "packed_color"})
        packed += std::string("property uint ") + n + "\n";
    packed += "element sh 300\n";
    for (int k = 0; k < 9; ++k) packed += "property uchar f_rest_" + std::to_string(k) + "\n";
    packed += "end_header\n";
    const auto put = [&](const void* p, size_t n) { packed.append(static_cast<const char*>(p), n); };
    // Both chunks get the same eighteen bounds, in the header's property order.
    for (int c = 0; c < 2; ++c)
        for (float v : {0.0f, 0.0f, 0.0f, 9.0f, 8.0f, 7.0f, -5.0f, -5.0f, -5.0f, -1.0f, -1.0f, -1.0f, 0.0f, 0.1f,
                        0.2f, 0.9f, 0.8f, 1.0f})
            put(&v, 4);
    // Four uint words per vertex, one for each of packed_position, packed_rotation, packed_scale
    // and packed_color; the first and last vary with the index.
    for (uint32_t i = 0; i < 300; ++i)
        for (uint32_t w : {i * 2654435761u, 0x20080200u + i, 0x80402010u, 0xC0804080u ^ i}) put(&w, 4);
    // The sh element: nine bytes per vertex, 2700 in all, each the index times 31 truncated to a
    // byte.
    for (int i = 0; i < 300 * 9; ++i) packed += static_cast<char>(i * 31);
    seeds.emplace_back(packed.begin(), packed.end());
    return seeds;
}
