#include "splat/SplatPly.h"

#include "splat/FileBytes.h"
#include "splat/PagePopulator.h"
#include "splat/PlyHeader.h"
#include "platform/Log.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <unordered_map>

namespace tarnix::spz {

namespace {

// Rows moved per read or write: about 1 MiB of a degree-3 file, small
// enough to stay in cache while they are scattered into the arrays.
constexpr size_t kRowsPerChunk = 4096;

// Property names of the vertex element, by column.
struct VertexLayout {
    std::unordered_map<std::string, int> columns;
    int count = 0;
    int find(const std::string& name) const
    {
        const auto it = columns.find(name);
        return it == columns.end() ? -1 : it->second;
    }
};

// Walks the header lines; prints the reason and returns false when the
// file is not a splat PLY this reader takes.
bool parseHeader(const PlyHeaderText& header, const char* path, int64_t& vertices, VertexLayout& layout)
{
    size_t at = 0;
    const auto& lines = header.lines;
    auto nextLine = [&](std::string_view& line) {
        while (at < lines.size() && (startsWith(lines[at], "comment") || startsWith(lines[at], "obj_info"))) ++at;
        if (at >= lines.size()) return false;
        line = lines[at++];
        return true;
    };
    std::string_view line;
    if (lines.empty() || lines[0] != "ply") {
        logFault("[SPZ ERROR] %s: not a .ply file\n", path);
        return false;
    }
    at = 1;
    if (!nextLine(line) || line != "format binary_little_endian 1.0") {
        logFault("[SPZ ERROR] %s: unsupported .ply format\n", path);
        return false;
    }
    if (!nextLine(line) || !startsWith(line, "element vertex ")) {
        logFault("[SPZ ERROR] %s: missing vertex count\n", path);
        return false;
    }
    if (!parseInteger(line.substr(15), vertices) || vertices < 0 || vertices > INT_MAX) {
        logFault("[SPZ ERROR] %s: invalid vertex count: %s\n", path, std::string(line.substr(15)).c_str());
        return false;
    }
    logLine("[SPZ] Loading %d points\n", static_cast<int>(vertices));
    bool inVertex = true;  // properties of later elements are not read
    while (nextLine(line)) {
        if (line == "end_header") return true;
        if (startsWith(line, "element ")) {
            inVertex = false;
        } else if (startsWith(line, "property ")) {
            if (!inVertex) continue;
            const std::string_view rest = line.substr(9);
            const size_t space = rest.find(' ');
            const std::string_view type = rest.substr(0, space);
            if (type != "float" && type != "float32") {
                logFault("[SPZ ERROR] %s: unsupported property data type: %s\n", path, std::string(type).c_str());
                return false;
            }
            const std::string name(space == std::string_view::npos ? std::string_view() : rest.substr(space + 1));
            layout.columns.emplace(name, layout.count++);
        } else {
            logFault("[SPZ ERROR] %s: unsupported .ply format\n", path);
            return false;
        }
    }
    logFault("[SPZ ERROR] %s: header has no end_header line within %zu bytes\n", path, kMaxPlyHeaderBytes);
    return false;
}

} // namespace

bool readPly(const std::string& utf8Path, GaussianCloud& cloud)
{
    cloud = GaussianCloud();
    const char* path = utf8Path.c_str();
    logLine("[SPZ] Loading: %s\n", path);
    std::ifstream in(pathFromUtf8(utf8Path), std::ios::binary | std::ios::ate);
    if (!in) {
        logFault("[SPZ ERROR] Unable to open: %s\n", path);
        return false;
    }
    const std::streamoff fileSize = in.tellg();
    in.seekg(0);
    const PlyHeaderText header = readPlyHeader(in);
    int64_t vertices = 0;
    VertexLayout layout;
    if (fileSize < 0 || !parseHeader(header, path, vertices, layout)) return false;

    static const char* const kRequired[] = {"x",     "y",     "z",     "scale_0", "scale_1", "scale_2", "rot_0",
                                            "rot_1", "rot_2", "rot_3", "opacity", "f_dc_0",  "f_dc_1",  "f_dc_2"};
    for (const char* name : kRequired)
        if (layout.find(name) < 0) {
            logFault("[SPZ ERROR] Missing field: %s\n", name);
            return false;
        }
    std::vector<int> rest;
    while (true) {
        const int column = layout.find("f_rest_" + std::to_string(rest.size()));
        if (column < 0) break;
        rest.push_back(column);
    }
    const int perChannel = static_cast<int>(rest.size() / 3);
    const int degree = shDegreeForCoefficients(perChannel);
    const int shDim = shCoefficientsForDegree(degree);

    // Nothing is allocated for rows the file does not hold.
    const uint64_t rowBytes = 4 * static_cast<uint64_t>(layout.count);
    const uint64_t available = static_cast<uint64_t>(fileSize) - std::min<uint64_t>(header.dataOffset, fileSize);
    if (rowBytes == 0 || static_cast<uint64_t>(vertices) > available / rowBytes) {
        logFault("[SPZ ERROR] Unable to load data from: %s\n", path);
        return false;
    }

    const int px = layout.find("x"), py = layout.find("y"), pz = layout.find("z");
    const int s0 = layout.find("scale_0"), s1 = layout.find("scale_1"), s2 = layout.find("scale_2");
    const int r0 = layout.find("rot_0"), r1 = layout.find("rot_1"), r2 = layout.find("rot_2"),
              r3 = layout.find("rot_3");
    const int op = layout.find("opacity");
    const int c0 = layout.find("f_dc_0"), c1 = layout.find("f_dc_1"), c2 = layout.find("f_dc_2");
    // Column of each coefficient in the record's order: coefficient k of
    // channel c at 3k + c comes from the channel-grouped f_rest_(c * perChannel + k).
    std::vector<int> shColumns(3 * static_cast<size_t>(shDim));
    for (int k = 0; k < shDim; ++k)
        for (int c = 0; c < 3; ++c) shColumns[3 * k + c] = rest[static_cast<size_t>(c * perChannel + k)];

    cloud.resize(static_cast<int>(vertices), degree);
    // Every array grows row by row; their pages are made resident ahead.
    PagePopulator pages({{cloud.positions.data(), 4 * cloud.positions.size()},
                         {cloud.scales.data(), 4 * cloud.scales.size()},
                         {cloud.rotations.data(), 4 * cloud.rotations.size()},
                         {cloud.alphas.data(), 4 * cloud.alphas.size()},
                         {cloud.colors.data(), 4 * cloud.colors.size()},
                         {cloud.sh.data(), 4 * cloud.sh.size()}},
                        true);
    in.seekg(static_cast<std::streamoff>(header.dataOffset));
    const size_t stride = static_cast<size_t>(layout.count);
    std::vector<float> chunk(kRowsPerChunk * stride);
    float* pos = cloud.positions.data();
    float* scl = cloud.scales.data();
    float* rot = cloud.rotations.data();
    float* alp = cloud.alphas.data();
    float* col = cloud.colors.data();
    float* sh = cloud.sh.data();
    const int* shCol = shColumns.data();
    const size_t shCount = shColumns.size();
    for (size_t done = 0; done < static_cast<size_t>(vertices);) {
        const size_t rows = std::min(kRowsPerChunk, static_cast<size_t>(vertices) - done);
        if (!in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(rows * stride * 4))) {
            logFault("[SPZ ERROR] Unable to load data from: %s\n", path);
            cloud = GaussianCloud();
            return false;
        }
        for (size_t i = 0; i < rows; ++i) {
            const float* r = chunk.data() + i * stride;
            pos[0] = r[px], pos[1] = r[py], pos[2] = r[pz];
            scl[0] = r[s0], scl[1] = r[s1], scl[2] = r[s2];
            rot[0] = r[r1], rot[1] = r[r2], rot[2] = r[r3], rot[3] = r[r0];
            alp[0] = r[op];
            col[0] = r[c0], col[1] = r[c1], col[2] = r[c2];
            for (size_t j = 0; j < shCount; ++j) sh[j] = r[shCol[j]];
            pos += 3, scl += 3, rot += 4, alp += 1, col += 3, sh += shCount;
        }
        done += rows;
    }
    return true;
}

GaussianCloud readSplatPly(const std::string& utf8Path)
{
    GaussianCloud cloud;
    readPly(utf8Path, cloud);
    return cloud;
}

bool writeSplatPly(const GaussianCloud& cloud, const std::string& utf8Path)
{
    const char* path = utf8Path.c_str();
    const char* failed = nullptr;
    if (!cloud.consistent(&failed)) {
        logFault("[SPZ: ERROR] Check failed: %s\n", failed);
        return false;
    }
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

    const size_t stride = 17 + 3 * static_cast<size_t>(shDim);
    const size_t n = static_cast<size_t>(cloud.numPoints);
    std::vector<float> chunk(kRowsPerChunk * stride);
    for (size_t done = 0; done < n && out;) {
        const size_t rows = std::min(kRowsPerChunk, n - done);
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
            for (int channel = 0; channel < 3; ++channel)
                for (int k = 0; k < shDim; ++k) *r++ = h[3 * k + channel];
            *r++ = cloud.alphas[i];
            *r++ = s[0], *r++ = s[1], *r++ = s[2];
            *r++ = q[3], *r++ = q[0], *r++ = q[1], *r++ = q[2];
        }
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(rows * stride * 4));
        done += rows;
    }
    out.close();
    if (!out) {
        logFault("[SPZ ERROR] Failed to write to: %s\n", path);
        return false;
    }
    return true;
}

} // namespace tarnix::spz
