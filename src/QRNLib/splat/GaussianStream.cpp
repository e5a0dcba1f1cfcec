/*
 * Streams Gaussian splat vertices from a PLY file through a shared PLY reader. open validates the
 * header, finds the required properties and the run of f_rest properties, and selects them in
 * output order. read then pulls rows sequentially in chunks of about 1 MiB of doubles. It splits
 * each row into double positions and a float attribute row. One process-wide instance is used;
 * mutex() hands out a process-wide mutex, but neither open nor read takes it.
 */
#include "splat/GaussianStream.h"

#include "format/QRNPoint.h"
#include "splat/FileBytes.h"
#include "platform/Log.h"

#include <algorithm>
#include <climits>

namespace tarnix {


namespace {

// 45 values, 15 coefficients for each of the three colour channels.
constexpr int kMaxRest = 45;
// Rows per chunk are 1 MiB over 8 bytes per column; for example, 59 columns give 2,221 rows.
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
    reader_.close();
    total_ = 0;
    columns_ = 0;
    rest_ = 0;
}

namespace {

// Why the shared reader refused the file, in this reader's words.
void reportFault(const ply::FaultReport& fault)
{
    switch (fault.kind) {
    case ply::Fault::CannotOpen: logFault("PLY Not Good\n"); break;
    case ply::Fault::NotPly: logFault("Not PLY file\n"); break;
    case ply::Fault::BadFormat:
    case ply::Fault::NoFormat: logLine("Wrong Format\n"); break;
    case ply::Fault::NoVertexElement: logLine("Missing Element Vertex\n"); break;
    case ply::Fault::BadCount:
        // A count whose text starts with a minus sign is reported as having no points.
        if (fault.detail.rfind('-', 0) == 0) logLine("No Points\n");
        else logLine("Bad Vertex Count: %s\n", fault.detail.c_str());
        break;
    case ply::Fault::NoEndHeader: logLine("Missing end_header\n"); break;
    case ply::Fault::ShortData: logLine("PLY data refused: %s\n", fault.detail.c_str()); break;
    default: logLine("PLY header refused: %s\n", ply::describe(fault).c_str()); break;
    }
}

} // namespace

int GaussianStream::open(const std::string& utf8Path)
{
    close();
    if (!reader_.open(utf8Path)) {
        // A short data section gets a message naming the vertex count the header promised.
        if (reader_.fault().kind == ply::Fault::ShortData && reader_.header().find("vertex"))
            logLine("Vertex data shorter than %llu vertices\n",
                    static_cast<unsigned long long>(reader_.header().find("vertex")->count));
        else
            reportFault(reader_.fault());
        reader_.close();
        return 0;
    }
    if (reader_.count() == 0) {
        logLine("No Points\n");
        reader_.close();
        return 0;
    }
    // Counts above INT_MAX are refused because total_ and the read positions are ints.
    if (reader_.count() > static_cast<uint64_t>(INT_MAX)) {
        logLine("Bad Vertex Count: %llu\n", static_cast<unsigned long long>(reader_.count()));
        reader_.close();
        return 0;
    }

    auto index = [&](const char* name) {
        const int i = reader_.find(name);
        // A missing property logs this as well as the group message below, so a missing column
        // gives two lines.
        if (i < 0) logFault("GetIndex Error\n");
        return i;
    };
    const int position[3] = {index("x"), index("y"), index("z")};
    const int scale[3] = {index("scale_0"), index("scale_1"), index("scale_2")};
    // rot_0 is placed last, after rot_1 to rot_3.
    const int rotation[4] = {index("rot_1"), index("rot_2"), index("rot_3"), index("rot_0")};
    const int opacity = index("opacity");
    const int colour[3] = {index("f_dc_0"), index("f_dc_1"), index("f_dc_2")};
    auto missing = [](const int* list, int n) { return std::find(list, list + n, -1) != list + n; };
    // Only the first missing group is named, checked in this order.
    const char* empty = missing(position, 3)   ? "Empty IDX"
                        : missing(scale, 3)    ? "Empty ScaleIDX"
                        : missing(rotation, 4) ? "Empty RotIDX"
                        : opacity < 0          ? "Empty AlphaIDX"
                        : missing(colour, 3)   ? "Empty colorIDX"
                                               : nullptr;
    if (empty) {
        logLine("%s\n", empty);
        reader_.close();
        return 0;
    }

    std::vector<int> rest;
    // The search stops at the first gap: with f_rest_0 to f_rest_8 and f_rest_10, only nine are
    // taken.
    for (int j = 0; j < kMaxRest; ++j) {
        const int i = reader_.find("f_rest_" + std::to_string(j));
        if (i < 0) break;
        rest.push_back(i);
    }
    // Columns in output order: position, then the attribute block up to
    // the last coefficient the file has.
    std::vector<int> columns(position, position + 3);
    columns.insert(columns.end(), colour, colour + 3);
    columns.push_back(opacity);
    columns.insert(columns.end(), scale, scale + 3);
    columns.insert(columns.end(), rotation, rotation + 4);
    // The file stores coefficients channel by channel, and the output interleaves them per
    // coefficient as red, green, blue; k rounds down, so with 10 f_rest columns k is 3 and
    // f_rest_9 is dropped.
    const size_t k = rest.size() / 3;
    for (size_t j = 0; j < k; ++j)
        for (size_t c = 0; c < 3; ++c) columns.push_back(rest[c * k + j]);
    reader_.select(columns);
    columns_ = columns.size();
    rest_ = 3 * k;
    total_ = static_cast<int>(reader_.count());
    logLine("Opened : %d\n", total_);
    return total_;
}

int GaussianStream::read(int start, int count, double* positions, float* attributes)
{
    if (!reader_.isOpen() || start < 0 || start >= total_ || count <= 0) return 0;
    const int consumed = static_cast<int>(reader_.done());
    // Rows come from the reader's current position and fill the outputs from their first row;
    // `start` only bounds the count. Example: total 1000, 600 consumed, count 500 gives n = 400.
    const int n = std::min({count, total_ - start, total_ - consumed});
    const size_t rowsPerChunk = std::max<size_t>(1, kChunkBytes / (8 * columns_));
    chunk_.resize(rowsPerChunk * columns_);
    // 11 columns follow the position: colour 3, opacity 1, scale 3, rotation 4, then the rest
    // coefficients.
    const size_t attributeColumns = 11 + rest_;
    int written = 0;
    while (written < n) {
        const size_t rows = std::min(rowsPerChunk, static_cast<size_t>(n - written));
        const size_t got = reader_.read(rows, chunk_.data());
        for (size_t i = 0; i < got; ++i) {
            const double* r = chunk_.data() + i * columns_;
            const size_t v = static_cast<size_t>(written) + i;
            if (positions) std::copy(r, r + 3, positions + 3 * v);
            if (attributes) {
                // Rows are kSplatFloats apart; floats past the read columns are left untouched.
                float* a = attributes + kSplatFloats * v;
                for (size_t c = 0; c < attributeColumns; ++c) a[c] = static_cast<float>(r[3 + c]);
            }
        }
        written += static_cast<int>(got);
        // A short read means the data ended or failed; closing the reader makes every later read
        // return 0.
        if (got < rows) {
            logLine("Vertex data ended after %d of %d vertices: %s\n", static_cast<int>(reader_.done()), total_,
                    ply::describe(reader_.fault()).c_str());
            reader_.close();  // nothing more can be read
            break;
        }
    }
    return written;
}

} // namespace tarnix
