/*
 * Writes exported points either to LAS 1.4 point format 7 or to binary little-endian PLY. Each
 * writer puts its whole header first, using the count the caller promises. write() then turns
 * every batch into fixed-size records in a reused buffer and appends them through put(). The LAS
 * writer also tracks the lowest and highest integer coordinate on each axis, and finish() calls
 * completeHeader() to seek back and store those bounds before it flushes and closes. put() and
 * fail() share error_, which keeps only the first message, prefixed with the path, and finish()
 * refuses a file whose written count differs from the promise.
 */
#include "PointWriter.h"

#include "Console.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

namespace qrn {

namespace {

// On Windows the path is widened for _wfopen; elsewhere fopen takes it unchanged. Binary mode
// keeps the record bytes unaltered.
std::FILE* openForWriting(const std::string& path)
{
#if defined(_WIN32)
    return _wfopen(widen(path).c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
#endif
}

// memcpy stores a value at any byte offset without an aligned store, in the host's byte order.
template <class T>
void putAt(uint8_t* out, size_t at, T v)
{
    std::memcpy(out + at, &v, sizeof v);
}

// 375 is also the header size written at offsets 94 and 96, so the point data starts right after
// the header.
constexpr size_t kLasHeader = 375;
constexpr size_t kFormat7Bytes = 36;

class LasWriter : public PointWriter {
public:
    bool open(const std::string& path, uint64_t count, const double bounds[6], double scale)
    {
        path_ = path;
        promised_ = count;
        // Every axis shares one scale; the offset rounds the minimum down to a multiple of 1000,
        // so a minimum x of 12345.6 gives 12000 and a minimum y of -0.5 gives -1000.
        for (int a = 0; a < 3; ++a) {
            scale_[a] = scale;
            // A round offset near the minimum keeps the integers small.
            offset_[a] = std::floor(bounds[a] / 1000.0) * 1000.0;
        }
        file_ = openForWriting(path);
        if (!file_) return fail(std::strerror(errno));
        uint8_t h[kLasHeader] = {};
        std::memcpy(h, "LASF", 4);
        putAt<uint16_t>(h, 6, 0x10);  // coordinate system as WKT, as format 7 requires
        // Version 1.4: major at 24, minor at 25.
        h[24] = 1;
        h[25] = 4;
        std::memcpy(h + 26, "qrn export", 10);
        std::memcpy(h + 58, "TarnixEngine qrn", 16);
        // Creation day of the year and the year, in UTC; both stay zero if gmtime fails.
        const std::time_t now = std::time(nullptr);
        if (const std::tm* t = std::gmtime(&now)) {
            putAt<uint16_t>(h, 90, static_cast<uint16_t>(t->tm_yday + 1));
            putAt<uint16_t>(h, 92, static_cast<uint16_t>(t->tm_year + 1900));
        }
        putAt<uint16_t>(h, 94, kLasHeader);
        putAt<uint32_t>(h, 96, kLasHeader);
        h[104] = 7;
        putAt<uint16_t>(h, 105, kFormat7Bytes);
        for (int a = 0; a < 3; ++a) {
            putAt(h, 131 + 8 * a, scale_[a]);
            putAt(h, 155 + 8 * a, offset_[a]);
            // The bounds of the integers as written, so readers that check
            // them find every point inside.
        }
        // The count goes into the 64-bit point count and the count of first returns; the min/max
        // block at 179 is filled in later by completeHeader().
        putAt<uint64_t>(h, 247, count);
        putAt<uint64_t>(h, 255, count);  // all first returns
        return put(h, sizeof h);
    }

    bool write(const double* xyz, const uint8_t* attributes, size_t count) override
    {
        // assign zero-fills each record, so fields not set below, such as GPS time and scan angle,
        // stay 0.
        buffer_.assign(count * kFormat7Bytes, 0);
        for (size_t i = 0; i < count; ++i) {
            uint8_t* r = buffer_.data() + i * kFormat7Bytes;
            for (int a = 0; a < 3; ++a) {
                // low_ and high_ gather integer extremes across all batches for completeHeader().
                const int32_t v = integer(xyz[3 * i + a], a);
                low_[a] = std::min(low_[a], v);
                high_[a] = std::max(high_[a], v);
                putAt(r, 4 * a, v);
            }
            const uint8_t* at = attributes + 5 * i;
            // Bytes widen to 16 bits by ×257, so 255 gives 65535 and 128 gives 32896.
            putAt<uint16_t>(r, 12, static_cast<uint16_t>(at[3] * 257));
            r[14] = 0x11;  // return 1 of 1
            r[16] = at[4];
            for (int c = 0; c < 3; ++c) putAt<uint16_t>(r, 30 + 2 * c, static_cast<uint16_t>(at[c] * 257));
        }
        written_ += count;
        return put(buffer_.data(), buffer_.size());
    }

private:
    // The bounds of the integers as written, so readers that check them find
    // every point inside.
    bool completeHeader() override
    {
        // Max then min for x, y and z, converted back from the stored integers, so the header
        // matches the coordinates actually written even after clamping.
        uint8_t bounds[48];
        for (int a = 0; a < 3; ++a) {
            const bool any = written_ > 0;
            putAt(bounds, 16 * a, any ? high_[a] * scale_[a] + offset_[a] : 0.0);
            putAt(bounds, 16 * a + 8, any ? low_[a] * scale_[a] + offset_[a] : 0.0);
        }
        // Offset 179 starts the min/max block; seeking back works only because this runs from
        // finish(), after every record.
        if (std::fseek(file_, 179, SEEK_SET) != 0) return fail(std::strerror(errno));
        return put(bounds, sizeof bounds);
    }

    int32_t integer(double v, int axis) const
    {
        // Example with offset 12000 and scale 0.001: 12345.6784 gives 345678.4, rounded to 345678.
        // Values beyond the int32 range are clamped, not wrapped.
        const double q = std::round((v - offset_[axis]) / scale_[axis]);
        return static_cast<int32_t>(std::clamp(q, -2147483648.0, 2147483647.0));
    }
    double scale_[3] = {1, 1, 1};
    // These start at the opposite extremes so the first point sets both; completeHeader() ignores
    // them when nothing was written.
    int32_t low_[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
    int32_t high_[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    double offset_[3] = {0, 0, 0};
    std::vector<uint8_t> buffer_;
};

class PlyWriter : public PointWriter {
public:
    bool open(const std::string& path, uint64_t count)
    {
        path_ = path;
        promised_ = count;
        file_ = openForWriting(path);
        if (!file_) return fail(std::strerror(errno));
        // The count is fixed in the header now, so finish() must see exactly that many points for
        // the file to agree with it.
        const std::string header = "ply\nformat binary_little_endian 1.0\ncomment written by qrn export\nelement vertex " +
                                   std::to_string(count) +
                                   "\nproperty double x\nproperty double y\nproperty double z\n"
                                   "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                                   "property uchar intensity\nproperty uchar classification\nend_header\n";
        return put(header.data(), header.size());
    }

    bool write(const double* xyz, const uint8_t* attributes, size_t count) override
    {
        // 29 bytes per vertex: three doubles (24 bytes), then the five attribute bytes, matching
        // the property list above with no padding.
        constexpr size_t kRecord = 29;
        buffer_.resize(count * kRecord);
        for (size_t i = 0; i < count; ++i) {
            uint8_t* r = buffer_.data() + i * kRecord;
            std::memcpy(r, xyz + 3 * i, 24);
            std::memcpy(r + 24, attributes + 5 * i, 5);
        }
        written_ += count;
        return put(buffer_.data(), buffer_.size());
    }

private:
    std::vector<uint8_t> buffer_;
};

} // namespace

// Closes a file that finish() never closed; the result is ignored.
PointWriter::~PointWriter()
{
    if (file_) std::fclose(file_);
}

bool PointWriter::put(const void* bytes, size_t size)
{
    // After finish() has closed the file, this returns false without a message.
    if (!file_) return false;
    if (std::fwrite(bytes, 1, size, file_) != size) return fail(std::strerror(errno));
    return true;
}

bool PointWriter::fail(const std::string& message)
{
    // Only the first failure is kept, so a later errno from closing does not hide the real cause.
    if (error_.empty()) error_ = path_ + ": " + message;
    return false;
}

// Header completion is skipped after any earlier error, but the file is always closed and file_
// cleared, so the destructor cannot close it again; a count mismatch is reported only after a
// clean close.
bool PointWriter::finish()
{
    if (!file_) return false;
    const bool headerDone = error_.empty() && completeHeader();
    const bool flushed = headerDone && std::fflush(file_) == 0 && !std::ferror(file_);
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!flushed || !closed) return fail(std::strerror(errno));
    if (written_ != promised_)
        return fail("wrote " + std::to_string(written_) + " points where " + std::to_string(promised_) +
                    " were promised");
    return error_.empty();
}

std::unique_ptr<PointWriter> createLasWriter(const std::string& path, uint64_t count, const double bounds[6],
                                             double scale, std::string& error)
{
    auto writer = std::make_unique<LasWriter>();
    if (!writer->open(path, count, bounds, scale)) {
        error = writer->error();
        return nullptr;
    }
    return writer;
}

std::unique_ptr<PointWriter> createPlyWriter(const std::string& path, uint64_t count, std::string& error)
{
    auto writer = std::make_unique<PlyWriter>();
    if (!writer->open(path, count)) {
        error = writer->error();
        return nullptr;
    }
    return writer;
}

double lasScaleFor(double step, const double bounds[6])
{
    // Starts at step and grows ×10 until every axis spans under 2e9 units. Step 0.001 over a
    // 5,000,000-unit span gives 5e9 units, so 0.01 (5e8 units) is returned.
    double scale = step;
    for (int a = 0; a < 3; ++a) {
        // Offsets are rounded down to a multiple of 1000 below the minimum.
        const double span = bounds[a + 3] - std::floor(bounds[a] / 1000.0) * 1000.0;
        while (span / scale >= 2.0e9) scale *= 10;
    }
    return scale;
}

} // namespace qrn
