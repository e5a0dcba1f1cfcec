#include "splat/GaussianStream.h"

#include "format/QRNPoint.h"
#include "splat/FileBytes.h"
#include "splat/PlyHeader.h"
#include "platform/Log.h"

#include <algorithm>
#include <climits>
#include <map>

namespace tarnix {


namespace {

constexpr int kMaxRest = 45;
constexpr size_t kChunkBytes = size_t{1} << 20;

} // namespace

GaussianStream& GaussianStream::instance()
{
    static GaussianStream stream;
    return stream;
}

std::mutex& GaussianStream::mutex()
{
    static std::mutex m;
    return m;
}

void GaussianStream::close()
{
    file_.reset();
    total_ = consumed_ = properties_ = 0;
    rest_.clear();
}

int GaussianStream::open(const std::string& utf8Path)
{
    close();
    auto file = std::make_unique<std::ifstream>(spz::pathFromUtf8(utf8Path), std::ios::binary | std::ios::ate);
    if (!file->good()) {
        logFault("PLY Not Good\n");
        return 0;
    }
    const std::streamoff fileSize = file->tellg();
    file->seekg(0);
    const spz::PlyHeaderText header = spz::readPlyHeader(*file);
    const auto& lines = header.lines;
    size_t at = 0;
    auto nextLine = [&](std::string_view& line) {
        while (at < lines.size() && spz::startsWith(lines[at], "comment")) ++at;
        if (at >= lines.size()) return false;
        line = lines[at++];
        return true;
    };
    std::string_view line;
    if (!nextLine(line) || line != "ply") {
        logFault("Not PLY file\n");
        return 0;
    }
    if (!nextLine(line) || line != "format binary_little_endian 1.0") {
        logLine("Wrong Format\n");
        return 0;
    }
    if (!nextLine(line) || !spz::startsWith(line, "element vertex ")) {
        logLine("Missing Element Vertex\n");
        return 0;
    }
    int64_t count = 0;
    if (!spz::parseInteger(line.substr(15), count) || count > INT_MAX) {
        logLine("Bad Vertex Count\n");
        return 0;
    }
    if (count <= 0) {
        logLine("No Points\n");
        return 0;
    }

    std::map<std::string, int, std::less<>> names;
    int properties = 0;
    for (;;) {
        if (!nextLine(line)) {
            logLine("Missing end_header\n");
            return 0;
        }
        if (line == "end_header") break;
        // Only float properties of the vertex element are streamed; any other
        // line means a file this reader does not take.
        if (!spz::startsWith(line, "property float ")) return 0;
        names.emplace(std::string(line.substr(15)), properties++);
    }

    auto index = [&](const char* name) {
        const auto it = names.find(name);
        if (it != names.end()) return it->second;
        logFault("GetIndex Error\n");
        return -1;
    };
    const int position[3] = {index("x"), index("y"), index("z")};
    const int scale[3] = {index("scale_0"), index("scale_1"), index("scale_2")};
    const int rotation[4] = {index("rot_1"), index("rot_2"), index("rot_3"), index("rot_0")};
    const int opacity = index("opacity");
    const int colour[3] = {index("f_dc_0"), index("f_dc_1"), index("f_dc_2")};
    auto missing = [](const int* list, int n) { return std::find(list, list + n, -1) != list + n; };
    const char* empty = missing(position, 3)   ? "Empty IDX"
                        : missing(scale, 3)    ? "Empty ScaleIDX"
                        : missing(rotation, 4) ? "Empty RotIDX"
                        : opacity < 0          ? "Empty AlphaIDX"
                        : missing(colour, 3)   ? "Empty colorIDX"
                                               : nullptr;
    if (empty) {
        logLine("%s\n", empty);
        return 0;
    }

    // The vertex rows the header promises must all be in the file.
    const uint64_t rowBytes = 4 * static_cast<uint64_t>(properties);
    const uint64_t size = fileSize < 0 ? 0 : static_cast<uint64_t>(fileSize);
    if (size < header.dataOffset || (size - header.dataOffset) / rowBytes < static_cast<uint64_t>(count)) {
        logLine("Vertex data shorter than %d vertices\n", static_cast<int>(count));
        return 0;
    }

    rest_.clear();
    for (int j = 0; j < kMaxRest; ++j) {
        const auto it = names.find("f_rest_" + std::to_string(j));
        if (it == names.end()) break;
        rest_.push_back(it->second);
    }
    std::copy(position, position + 3, position_);
    std::copy(scale, scale + 3, scale_);
    std::copy(rotation, rotation + 4, rotation_);
    std::copy(colour, colour + 3, colour_);
    opacity_ = opacity;
    properties_ = properties;
    total_ = static_cast<int>(count);
    consumed_ = 0;
    file->seekg(static_cast<std::streamoff>(header.dataOffset));
    file_ = std::move(file);
    logLine("Opened : %d\n", total_);
    return total_;
}

int GaussianStream::read(int start, int count, double* positions, float* attributes)
{
    if (!file_ || start < 0 || start >= total_ || count <= 0) return 0;
    const int n = std::min({count, total_ - start, total_ - consumed_});
    const size_t stride = static_cast<size_t>(properties_);
    const size_t rowsPerChunk = std::max<size_t>(1, kChunkBytes / (4 * stride));
    chunk_.resize(rowsPerChunk * stride);
    const size_t k = rest_.size() / 3;
    int written = 0;
    while (written < n) {
        const size_t rows = std::min(rowsPerChunk, static_cast<size_t>(n - written));
        file_->read(reinterpret_cast<char*>(chunk_.data()), static_cast<std::streamsize>(rows * stride * 4));
        const size_t got = static_cast<size_t>(file_->gcount()) / (4 * stride);
        for (size_t i = 0; i < got; ++i) {
            const float* r = chunk_.data() + i * stride;
            const size_t v = static_cast<size_t>(written) + i;
            if (positions) {
                double* p = positions + 3 * v;
                p[0] = r[position_[0]], p[1] = r[position_[1]], p[2] = r[position_[2]];
            }
            if (attributes) {
                float* a = attributes + kSplatFloats * v;
                a[0] = r[colour_[0]], a[1] = r[colour_[1]], a[2] = r[colour_[2]];
                a[3] = r[opacity_];
                a[4] = r[scale_[0]], a[5] = r[scale_[1]], a[6] = r[scale_[2]];
                a[7] = r[rotation_[0]], a[8] = r[rotation_[1]], a[9] = r[rotation_[2]], a[10] = r[rotation_[3]];
                for (size_t j = 0; j < k; ++j) {
                    a[11 + 3 * j] = r[rest_[j]];
                    a[12 + 3 * j] = r[rest_[k + j]];
                    a[13 + 3 * j] = r[rest_[2 * k + j]];
                }
            }
        }
        written += static_cast<int>(got);
        consumed_ += static_cast<int>(got);
        if (got < rows) {
            logLine("Vertex data ended after %d of %d vertices\n", consumed_, total_);
            consumed_ = total_;  // nothing more can be read
            break;
        }
    }
    return written;
}

} // namespace tarnix
