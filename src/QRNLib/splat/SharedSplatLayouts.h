#pragma once
// Two splat layouts that web splat tools share, decoded into the
// interchange record. Plain C++ without engine state or messages (the
// converter compiles them in as well): a refused file comes back with a
// sentence in `error`, and the cloud is then empty.
//
// ".splat": 32 bytes per splat and no header; position and linear scale
// as three float32 each, colour and opacity as four bytes, rotation w, x,
// y, z as four bytes (b - 128) / 128. Colours become degree-0 coefficients
// (c - 0.5) / C0, opacities logits, scales natural logarithms.
//
// "Compressed PLY": a binary little-endian PLY with a `chunk` element (per
// 256 splats the min/max of position and log scale, optionally of colour),
// a `vertex` element of packed_position, packed_rotation, packed_scale and
// packed_color words (11/10/11-bit positions and scales between their
// chunk's bounds, "smallest three" rotations in w, x, y, z order, 8-bit
// colour and opacity), and an optional `sh` element of f_rest_* bytes.
#include "splat/PlyHeader.h"
#include "splat/SpzCloud.h"

#include <string>

namespace tarnix::spz {

// The most splats either layout may hold.
constexpr uint64_t kMaxSharedSplats = 100000000;

bool decodeDotSplat(const uint8_t* bytes, size_t size, GaussianCloud& cloud, std::string& error);
bool readDotSplatFile(const std::string& utf8Path, GaussianCloud& cloud, std::string& error);

// Whether a PLY header is the compressed layout (a chunk element and a
// vertex element with packed_position).
bool isCompressedPly(const ply::Header& header);
bool readCompressedPly(const std::string& utf8Path, GaussianCloud& cloud, std::string& error);

} // namespace tarnix::spz
