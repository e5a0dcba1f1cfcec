#pragma once
// Streams the vertices of a splat PLY file in chunks through the shared
// PLY reader (PlyVertexReader.h: any format, property types and element
// order), in the file's own units, for a host that converts them (into a QRN file, say). Owns at
// most one open file; the engine keeps one process-wide instance behind a
// mutex, so any thread may call it, one call at a time.
//
// Each vertex becomes 3 doubles of position and the engine's 56-float
// splat attribute block: colour f_dc_0..2 (0-2), opacity (3), scale_0..2
// (4-6), rot_1, rot_2, rot_3 (7-9), rot_0 (10), then for coefficient j of
// the k = (number of f_rest properties) / 3 per channel the floats 11 + 3j,
// 11 + 3j + 1 and 11 + 3j + 2 from f_rest_j, f_rest_(k+j), f_rest_(2k+j).
#include <cstdint>
#include "splat/PlyVertexReader.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarnix {

class GaussianStream {
public:
    // Opens a file and reads its header; returns the vertex count, or 0 with
    // a message when it is not a PLY file with every splat field, or holds
    // fewer vertex bytes than its header declares. Closes any file open
    // before.
    int open(const std::string& utf8Path);
    // Reads the next vertices from the current position, at most `count`,
    // at most total - `start` and never past the last vertex, and returns
    // how many it wrote. A null buffer is skipped. Attribute floats beyond
    // the file's rest coefficients are left as they were.
    int read(int start, int count, double* positions, float* attributes);
    void close();
    bool isOpen() const { return reader_.isOpen(); }

    // The one instance of the engine, and the mutex its callers take.
    static GaussianStream& instance();
    static std::mutex& mutex();

private:
    ply::VertexReader reader_;
    int total_ = 0;
    size_t columns_ = 0;          // values per vertex read: position, then attributes
    size_t rest_ = 0;             // rest coefficients among them
    std::vector<double> chunk_;   // rows staged between the file and the outputs
};

} // namespace tarnix
