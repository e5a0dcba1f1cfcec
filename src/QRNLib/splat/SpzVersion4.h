#pragma once
// SPZ version 4: a plain 32-byte header, extension records, a table of
// contents and one zstd frame per array.
//
//   offset 0   magic "NGSP"              u32 0x5053474E
//          4   version                   u32, 4
//          8   number of points          u32, at most 10,000,000
//         12   spherical-harmonics degree u8, 0 to 4
//         13   fractional position bits  u8
//         14   flags                     u8, bit 0 antialiased, bit 1
//                                        extension records present
//         15   number of streams         u8, normally 6
//         16   table of contents offset  u32 from the start of the file
//         20   reserved                  12 bytes, 0
//
// From byte 32 to the table: extension records, each u32 type, u32 length
// and that many bytes (all skipped). The table: per stream u64 compressed
// size and u64 inflated size. Then the streams back to back: positions,
// alphas, colours, scales, rotations ("smallest three", 4 bytes per point)
// and harmonics, each inflating to its array of SpzArrays.h.
//
// The reader takes the bytes as hostile: every size in the header and the
// table is checked against the file and against what the point count
// implies before anything is allocated, and each stream must be one zstd
// frame that inflates to exactly its stated size. Streams are inflated one
// at a time into a scratch buffer, so loading takes the largest packed
// array in memory beyond the cloud itself. Safe to call from any thread.
#include "splat/SpzCloud.h"

namespace tarnix::spz {

constexpr uint32_t kSpzVersion4 = 4;
constexpr size_t kSpzVersion4HeaderSize = 32;

// Reads version-4 bytes into `cloud`; false, with a message naming `name`
// and the fault, when they are not a valid file (`cloud` is then partly
// filled; the caller clears it).
bool loadSpzVersion4(const uint8_t* bytes, size_t size, GaussianCloud& cloud, const char* name);

// Packs a consistent cloud of degree 0 to 3 as version 4 with zstd level
// `level`; false, with a message, when it cannot. Positions take the most
// fractional bits (at most 12) that keep every one within range.
bool saveSpzVersion4(const GaussianCloud& cloud, Array<uint8_t>& out, int level = 9);

} // namespace tarnix::spz
