#pragma once
// The binary PLY layout of 3D Gaussian splatting, read into and written
// from the interchange record. As written:
//
//   ply
//   format binary_little_endian 1.0
//   element vertex N
//   property float x, y, z, nx, ny, nz, f_dc_0..2, f_rest_0..(3D-1),
//                  opacity, scale_0..2, rot_0..3        (one line each)
//   end_header
//
// then N rows of those floats: position, a zero normal, the degree-0
// colour, the higher coefficients grouped by channel (every red one, then
// green, then blue), the opacity logit, log scales and the rotation as
// w, x, y, z. The reader (the shared one of PlyVertexReader.h: ASCII or
// binary in either byte order, properties of any type, other elements
// before or after the vertices) takes the properties by name in any order,
// needs every one above except the normal and the rest coefficients, and
// takes the degree from how many rest coefficients each channel has (0-2:
// 0, 3-7: 1, 8-14: 2, 15 or more: 3). The chunk-quantised "compressed PLY"
// of web splat tools is read as well (SharedSplatLayouts.h). Safe to call
// from any thread.
#include "splat/SpzCloud.h"

#include <string>

namespace tarnix::spz {

// A failed read prints why, leaves an empty cloud and returns false.
bool readPly(const std::string& utf8Path, GaussianCloud& cloud);
GaussianCloud readSplatPly(const std::string& utf8Path);
bool writeSplatPly(const GaussianCloud& cloud, const std::string& utf8Path);

} // namespace tarnix::spz
