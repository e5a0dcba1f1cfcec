/*
 * Reads and writes the Gaussian-splatting PLY through the interchange record. readPly opens the
 * file with the shared vertex reader and hands the compressed layout to its own reader. Otherwise
 * it maps the needed property names to a column list and reads rows in chunks of kRowsPerChunk,
 * scattering them into the cloud's arrays. writeSplatPly checks the cloud, writes the header text,
 * then writes rows assembled chunk by chunk. reportFault turns the reader's fault kinds into this
 * module's messages.
 */
#include "splat/SplatPly.h"

#include "splat/FileBytes.h"
#include "splat/PagePopulator.h"
#include "splat/PlyVertexReader.h"
#include "splat/SharedSplatLayouts.h"
#include "platform/Log.h"

#include <algorithm>
#include <climits>
#include <fstream>

namespace tarnix::spz {

namespace {

// Rows moved per read or write: about 1 MiB of a degree-3 file, small
// enough to stay in cache while they are scattered into the arrays.
constexpr size_t kRowsPerChunk = 4096;

// Says why the shared reader refused the file, in this reader's words.
void reportFault(const ply::FaultReport& fault, const char* path)
{
    // describe is computed once for the cases that print the reader's own wording; BadCount and
    // BadType print only the raw detail field.
    const std::string detail = ply::describe(fault);
    switch (fault.kind) {
    case ply::Fault::CannotOpen: logFault("[SPZ ERROR] Unable to open: %s\n", path); break;
    case ply::Fault::NotPly: logFault("[SPZ ERROR] %s: not a .ply file\n", path); break;
    case ply::Fault::NoVertexElement: logFault("[SPZ ERROR] %s: missing vertex count\n", path); break;
    case ply::Fault::BadCount:
        logFault("[SPZ ERROR] %s: invalid vertex count: %s\n", path, fault.detail.c_str());
        break;
    case ply::Fault::BadType:
        logFault("[SPZ ERROR] %s: unsupported property data type: %s\n", path, fault.detail.c_str());
        break;
    case ply::Fault::NoEndHeader: logFault("[SPZ ERROR] %s: %s\n", path, detail.c_str()); break;
    case ply::Fault::ShortData:
    case ply::Fault::BadData:
        logFault("[SPZ ERROR] Unable to load data from: %s: %s\n", path, detail.c_str());
        break;
    // Any other fault kind gets the generic unsupported-format wording.
    default: logFault("[SPZ ERROR] %s: unsupported .ply format: %s\n", path, detail.c_str()); break;
    }
}

} // namespace

bool readPly(const std::string& utf8Path, GaussianCloud& cloud)
{
    // Resetting first means every early return below leaves an empty cloud.
    cloud = GaussianCloud();
    const char* path = utf8Path.c_str();
    logLine("[SPZ] Loading: %s\n", path);
    ply::VertexReader reader;
    if (!reader.open(utf8Path)) {
        reportFault(reader.fault(), path);
        return false;
    }
    // The reader is closed before readCompressedPly opens the same path again with its own reader.
    if (isCompressedPly(reader.header())) {
        reader.close();
        std::string error;
        if (!readCompressedPly(utf8Path, cloud, error)) {
            logFault("[SPZ ERROR] %s: compressed PLY refused: %s\n", path, error.c_str());
            return false;
        }
        logLine("[SPZ] Loaded %d points of a compressed PLY\n", cloud.numPoints);
        return true;
    }
    // numPoints is an int, so a count above INT_MAX is refused before the cast below.
    if (reader.count() > static_cast<uint64_t>(INT_MAX)) {
        logFault("[SPZ ERROR] %s: invalid vertex count: %llu\n", path, static_cast<unsigned long long>(reader.count()));
        return false;
    }
    const int vertices = static_cast<int>(reader.count());
    logLine("[SPZ] Loading %d points\n", vertices);

    // The columns read, in this order: position, scale, rotation as
    // x, y, z, w (rot_1, rot_2, rot_3, rot_0), opacity, colour, harmonics.
    static const char* const kRequired[] = {"x",     "y",     "z",     "scale_0", "scale_1", "scale_2", "rot_1",
                                            "rot_2", "rot_3", "rot_0", "opacity", "f_dc_0",  "f_dc_1",  "f_dc_2"};
    // columns keeps kRequired's order, so in the copy loop r[0..13] are x, y, z, scale_0..2,
    // rot_1..3, rot_0, opacity and f_dc_0..2; a missing name fails before anything is allocated.
    std::vector<int> columns;
    for (const char* name : kRequired) {
        columns.push_back(reader.find(name));
        if (columns.back() < 0) {
            logFault("[SPZ ERROR] Missing field: %s\n", name);
            return false;
        }
    }
    std::vector<int> rest;
    // Rest coefficients are probed as f_rest_0, f_rest_1 and so on up to the first missing name,
    // so a gap ends the run.
    while (true) {
        const int column = reader.find("f_rest_" + std::to_string(rest.size()));
        if (column < 0) break;
        rest.push_back(column);
    }
    // Example: 45 rest columns give perChannel 15, degree 3 and shDim 15. 14 columns give
    // perChannel 4, degree 1 and shDim 3, so each channel's fourth column and f_rest_12 and
    // f_rest_13 go unread.
    const int perChannel = static_cast<int>(rest.size() / 3);
    const int degree = shDegreeForCoefficients(perChannel);
    const int shDim = shCoefficientsForDegree(degree);
    // Coefficient k of channel c at 3k + c comes from the channel-grouped
    // f_rest_(c * perChannel + k).
    for (int k = 0; k < shDim; ++k)
        for (int c = 0; c < 3; ++c) columns.push_back(rest[static_cast<size_t>(c * perChannel + k)]);
    // After select, read delivers each row as floats in exactly this column order, whatever order
    // the file lists its properties in.
    reader.select(columns);

    // Nothing is allocated for rows a fixed-size file does not hold: the
    // reader checked them against the file when it opened it.
    cloud.resize(vertices, degree);
    // Every array grows row by row; their pages are made resident ahead.
    PagePopulator pages({{cloud.positions.data(), 4 * cloud.positions.size()},
                         {cloud.scales.data(), 4 * cloud.scales.size()},
                         {cloud.rotations.data(), 4 * cloud.rotations.size()},
                         {cloud.alphas.data(), 4 * cloud.alphas.size()},
                         {cloud.colors.data(), 4 * cloud.colors.size()},
                         {cloud.sh.data(), 4 * cloud.sh.size()}},
                        true);
    // stride is 14 plus 3 * shDim. At degree 3 that is 59 floats per row, so the chunk buffer
    // holds 4096 x 59 floats.
    const size_t stride = columns.size();
    std::vector<float> chunk(kRowsPerChunk * stride);
    float* pos = cloud.positions.data();
    float* scl = cloud.scales.data();
    float* rot = cloud.rotations.data();
    float* alp = cloud.alphas.data();
    float* col = cloud.colors.data();
    float* sh = cloud.sh.data();
    const size_t shCount = 3 * static_cast<size_t>(shDim);
    // The last chunk may be shorter: 10,000 vertices are read as 4096, 4096 and 1808 rows.
    for (size_t done = 0; done < static_cast<size_t>(vertices);) {
        const size_t rows = std::min(kRowsPerChunk, static_cast<size_t>(vertices) - done);
        // A short read discards the partly filled cloud, so the caller sees an empty one.
        if (reader.read(rows, chunk.data()) != rows) {
            reportFault(reader.fault(), path);
            cloud = GaussianCloud();
            return false;
        }
        for (size_t i = 0; i < rows; ++i) {
            const float* r = chunk.data() + i * stride;
            pos[0] = r[0], pos[1] = r[1], pos[2] = r[2];
            scl[0] = r[3], scl[1] = r[4], scl[2] = r[5];
            // The cloud stores the quaternion with w last, so rot_0 comes from r[9].
            rot[0] = r[6], rot[1] = r[7], rot[2] = r[8], rot[3] = r[9];
            alp[0] = r[10];
            col[0] = r[11], col[1] = r[12], col[2] = r[13];
            // The harmonics follow the 14 fixed columns and are already coefficient-major because
            // of how the column list was built.
            for (size_t j = 0; j < shCount; ++j) sh[j] = r[14 + j];
            // Each pointer advances by its array's per-point size.
            pos += 3, scl += 3, rot += 4, alp += 1, col += 3, sh += shCount;
        }
        done += rows;
    }
    return true;
}

GaussianCloud readSplatPly(const std::string& utf8Path)
{
    // readPly logs any failure itself; a failed read and a file of zero vertices both return an
    // empty cloud here.
    GaussianCloud cloud;
    readPly(utf8Path, cloud);
    return cloud;
}

bool writeSplatPly(const GaussianCloud& cloud, const std::string& utf8Path)
{
    const char* path = utf8Path.c_str();
    const char* failed = nullptr;
    // A cloud whose array sizes disagree with numPoints and shDegree is refused before the file is
    // created or truncated.
    if (!cloud.consistent(&failed)) {
        logFault("[SPZ: ERROR] Check failed: %s\n", failed);
        return false;
    }
    // trunc replaces any existing file at the path.
    std::ofstream out(pathFromUtf8(utf8Path), std::ios::binary | std::ios::trunc);
    if (!out) {
        logFault("[SPZ ERROR] Unable to open for writing: %s\n", path);
        return false;
    }
    const int shDim = shCoefficientsForDegree(cloud.shDegree);
    std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(cloud.numPoints) +
                         "\n";
    for (const char* name : {"x", "y", "z", "nx", "ny", "nz", "f_dc_0", "f_dc_1", "f_dc_2"})
        header += std::string("property float ") + name + "\n";
    for (int i = 0; i < 3 * shDim; ++i) header += "property float f_rest_" + std::to_string(i) + "\n";
    for (const char* name : {"opacity", "scale_0", "scale_1", "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"})
        header += std::string("property float ") + name + "\n";
    header += "end_header\n";
    out.write(header.data(), static_cast<std::streamsize>(header.size()));

    // There are 17 fixed floats (position 3, normal 3, f_dc 3, opacity 1, scale 3, rotation 4)
    // plus 3 * shDim, one per header property line; degree 3 gives 62.
    const size_t stride = 17 + 3 * static_cast<size_t>(shDim);
    const size_t n = static_cast<size_t>(cloud.numPoints);
    std::vector<float> chunk(kRowsPerChunk * stride);
    // out is tested before each chunk, so writing stops after the first stream error, and the
    // check after close reports it.
    for (size_t done = 0; done < n && out;) {
        const size_t rows = std::min(kRowsPerChunk, n - done);
        // Each row is built in header order: the normal is written as zeros, and the stored w
        // (q[3]) goes first as rot_0.
        for (size_t j = 0; j < rows; ++j) {
            const size_t i = done + j;
            float* r = chunk.data() + j * stride;
            const float* p = &cloud.positions[3 * i];
            const float* c = &cloud.colors[3 * i];
            const float* s = &cloud.scales[3 * i];
            const float* q = &cloud.rotations[4 * i];
            const float* h = cloud.sh.data() + 3 * static_cast<size_t>(shDim) * i;
            *r++ = p[0], *r++ = p[1], *r++ = p[2];
            *r++ = 0.0f, *r++ = 0.0f, *r++ = 0.0f;
            *r++ = c[0], *r++ = c[1], *r++ = c[2];
            // This regroups coefficient-major storage by channel. With shDim 3, f_rest_0..2 take
            // h[0], h[3] and h[6] (red), and f_rest_3..5 take h[1], h[4] and h[7].
            for (int channel = 0; channel < 3; ++channel)
                for (int k = 0; k < shDim; ++k) *r++ = h[3 * k + channel];
            *r++ = cloud.alphas[i];
            *r++ = s[0], *r++ = s[1], *r++ = s[2];
            *r++ = q[3], *r++ = q[0], *r++ = q[1], *r++ = q[2];
        }
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(rows * stride * 4));
        done += rows;
    }
    // close flushes buffered data, so an error that only surfaces on the flush is still caught by
    // the check that follows.
    out.close();
    if (!out) {
        logFault("[SPZ ERROR] Failed to write to: %s\n", path);
        return false;
    }
    return true;
}

} // namespace tarnix::spz
