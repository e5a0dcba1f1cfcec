#pragma once
// SPZ files. Versions 1 to 3: a gzip stream of a 16-byte header and the
// quantised arrays of a PackedSplats, positions, alphas, colours, scales,
// rotations and spherical harmonics in that order (see SpzArrays.h).
// Version 4 (SpzVersion4.h): a plain header and one zstd stream per array.
//
//   offset 0   magic "NGSP"              u32 0x5053474E
//          4   version                   u32, 2 when written; 1 to 3 read
//          8   number of points          u32, at most 10,000,000
//         12   spherical-harmonics degree u8, 0 to 3 (version 3: 0 to 4)
//         13   fractional position bits  u8
//         14   flags                     u8, bit 0 antialiased, bit 1
//                                        extension records after the arrays
//         15   reserved                  u8, 0
//
// Version 1 stores positions as three half floats (6 bytes), versions 2
// and 3 as three 24-bit fixed-point integers (9 bytes); version 3 stores
// rotations as one "smallest three" word (4 bytes). Readers take the file as
// hostile: sizes are checked before anything is allocated, and inflating
// stops once the arrays its header implies are read; bytes after them
// (a trailing byte, another gzip member) are ignored.
// Every function is safe to call from any thread.
#include "splat/SpzCloud.h"

#include <string>

namespace tarnix::spz {

constexpr uint32_t kSpzMagic = 0x5053474E;
constexpr uint32_t kSpzVersion = 2;
constexpr size_t kSpzHeaderSize = 16;

// The uncompressed content of a packed record: header then arrays. The
// version is 1 when its positions are half floats, else 2.
Array<uint8_t> serializePackedGaussians(const PackedSplats& packed);
// Reads uncompressed content of version 1 or 2 (the versions a
// PackedSplats holds); false, with a message, when it is not valid.
bool deserializePackedGaussians(const uint8_t* data, size_t size, PackedSplats& packed);

// Packs and gzips a cloud into SPZ bytes; false, with a message, when the
// cloud's arrays do not match its counts or it has too many points.
bool saveSpz(const GaussianCloud& cloud, Array<uint8_t>& gzipped);
// Checks and unpacks SPZ bytes of any version: version 4 when they start
// with the magic, else a gzip stream. False when the bytes are not a valid
// SPZ file; a stream that is not gzip data fails without a message.
// `name` names the bytes in the messages of version 4.
bool loadSpz(const uint8_t* bytes, size_t size, GaussianCloud& cloud, const char* name = "SPZ data");

// The file forms. A failed read leaves an empty cloud and returns false.
bool readSpz(const std::string& utf8Path, GaussianCloud& cloud);
GaussianCloud readSpzFile(const std::string& utf8Path);
// `version` 2 (the default, which every SPZ reader takes) or 4.
bool writeSpzFile(const GaussianCloud& cloud, const std::string& utf8Path, int version = kSpzVersion);

} // namespace tarnix::spz
