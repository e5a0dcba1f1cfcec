// LAS 1.0 to 1.4 with uncompressed point data formats 0 to 10. Positions are
// the stored integers times the header's scale plus its offset; the class is
// the low 5 bits of the classification byte in formats 0 to 5 and the whole
// class byte in formats 6 to 10. Everything the reader relies on is checked
// against the file's length first.
//
// Headers are often stale (tools that edit points without rewriting them)
// and colour and intensity fields are used inconsistently, so a first pass
// over the records learns what the file really holds: the bounds of its
// points, whether its colours are 8-bit values kept in 16-bit fields (no
// value above 255) or true 16-bit colours (reduced by their high byte), and
// the range of its intensities, which are scaled to a byte by their bit
// depth (12-bit intensities 0 to 4095 become 0 to 255, not 16 levels).
#include "Console.h"
#include "InputFile.h"
#include "Console.h"
#include "PointSource.h"
#include "splat/SharedSplatLayouts.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>

namespace qrn {

namespace {

// The shorter header is always read. The 1.4 fields past it are read only when the minor version
// is 4 and the stated size reaches 375.
constexpr size_t kLasHeader12 = 227;
constexpr size_t kLasHeader14 = 375;

// memcpy reads a value at any byte offset without alignment concerns, in the machine's byte order.
template <class T>
T load(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Bytes of each point data format, and where its colour starts (0: none).
constexpr int kRecordBytes[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
// Indexed by the format byte, which readHeader limits to 0 to 10. kRecordBytes is only a minimum,
// because records are stepped by the header's record length.
constexpr int kColourAt[11] = {0, 0, 20, 28, 0, 28, 0, 30, 30, 0, 30};

// Bits needed for `v` (0 for 0).
int bitWidth(uint32_t v)
{
    // Examples: 255 needs 8 bits, 4095 needs 12 and 65535 needs 16.
    int bits = 0;
    while (v) {
        ++bits;
        v >>= 1;
    }
    return bits;
}

// readHeader validates the header and leaves the file at the first record. scan() must run before
// read(), because it learns the bounds, colour depth and intensity shift and then seeks back to
// the data. Before a scan, intensityShift_ is 8 and colours are treated as 16-bit.
class LasSource : public PointSource {
public:
    bool open(const std::string& path, std::string& error)
    {
        path_ = path;
        if (!openInput(path, error)) return false;
        if (!readHeader()) {
            error = path + ": " + error_;
            return false;
        }
        return true;
    }

    const char* formatName() const override { return "LAS"; }
    bool knowsBounds() const override { return scanned_ && count_ > 0; }
    void bounds(double out[6]) const override { std::memcpy(out, pointBounds_, sizeof pointBounds_); }
    int64_t declaredCount() const override { return static_cast<int64_t>(count_); }
    bool needsScan() const override { return true; }

    bool scan(const std::function<void(uint64_t)>& progress) override
    {
        // Extremes are kept as raw integers and scaled once at the end, not once per point.
        int32_t lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, hi[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
        const int colourAt = kColourAt[format_];
        uint32_t colourMax = 0, intensityMax = 0;
        for (uint64_t done = 0; done < count_;) {
            // Records are read 65536 at a time into the same buffer that read() uses.
            const size_t n = static_cast<size_t>(std::min<uint64_t>(count_ - done, 65536));
            records_.resize(n * recordLength_);
            if (!file_.read(records_.data(), records_.size()))
                return fail(path_ + ": the file ends inside point " + std::to_string(done));
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* r = records_.data() + i * recordLength_;
                for (int a = 0; a < 3; ++a) {
                    const int32_t v = load<int32_t>(r + 4 * a);
                    lo[a] = std::min(lo[a], v);
                    hi[a] = std::max(hi[a], v);
                }
                intensityMax = std::max<uint32_t>(intensityMax, load<uint16_t>(r + 12));
                if (colourAt)
                    for (int c = 0; c < 3; ++c) colourMax = std::max<uint32_t>(colourMax, load<uint16_t>(r + colourAt + 2 * c));
            }
            done += n;
            // Progress is the number of bytes consumed since the start of the point data.
            progress(file_.position() - dataOffset_);
        }
        // read() expects the file to sit at the first record, so the scan must rewind.
        if (!file_.seek(dataOffset_)) return fail(path_ + ": cannot seek back to the point data");
        for (int a = 0; a < 3; ++a) {
            // The scale may be negative: order the ends after applying it.
            const double e0 = lo[a] * scale_[a] + offset_[a], e1 = hi[a] * scale_[a] + offset_[a];
            pointBounds_[a] = std::min(e0, e1);
            pointBounds_[a + 3] = std::max(e0, e1);
        }
        if (count_ > 0) {
            for (int a = 0; a < 3; ++a) {
                // Half a step of slack: writers round the header's bounds.
                const double slack = std::fabs(scale_[a]) / 2;
                // headerHoldsPoints_ starts true and turns false if the header bounds are unusable
                // or miss the points on any axis by more than the slack; with scale 0.01 the slack
                // is 0.005. With no points it stays true, so no warning is given.
                headerHoldsPoints_ = headerHoldsPoints_ && headerBoundsUsable_ &&
                                     pointBounds_[a] >= headerBounds_[a] - slack &&
                                     pointBounds_[a + 3] <= headerBounds_[a + 3] + slack;
            }
        }
        // A format without colour fields never counts as 8-bit. Example: a largest value of 255
        // keeps colours as they are, while 65280 marks 16-bit colours, which read() shifts right
        // by 8.
        colour8_ = colourAt && colourMax <= 255;
        colourMax_ = colourMax;
        intensityMax_ = intensityMax;
        // Example: a largest intensity of 4095 needs 12 bits, giving a shift of 4, so 4095 becomes
        // 255; a largest value of 200 needs 8 bits and gives shift 0.
        intensityShift_ = std::max(0, bitWidth(intensityMax) - 8);
        scanned_ = true;
        return true;
    }

    // Reports what scan() decided about colour and intensity, or nothing before a scan or for a
    // file without points.
    std::string notes() const override
    {
        if (!scanned_ || count_ == 0) return {};
        std::string text = path_ + ": ";
        if (!kColourAt[format_])
            text += "no colour";
        else if (colour8_)
            text += "8-bit colours (no value above 255), kept as they are";
        else
            text += "16-bit colours, reduced to 8 bits";
        text += "; intensities 0 to " + std::to_string(intensityMax_);
        if (intensityShift_ == 0)
            text += ", kept as they are";
        else
            text += " (" + std::to_string(intensityShift_ + 8) + " bits), scaled to 0 to " +
                    std::to_string(intensityMax_ >> intensityShift_);
        return text;
    }

    std::string warnings() const override
    {
        // Warns only after a scan, and only when the header's bounds failed to cover the points.
        if (!scanned_ || headerHoldsPoints_) return {};
        return path_ + ": points lie outside the bounds stated in its header; the bounds of the points were used, so none "
                       "was left out";
    }

    bool read(PointBatch& batch, size_t max) override
    {
        // At most 65536 records a call keeps the read buffer small.
        const size_t n = static_cast<size_t>(std::min<uint64_t>({max, count_ - done_, 65536}));
        // Once every record is read, a call returns true and adds nothing.
        if (n == 0) return true;
        records_.resize(n * recordLength_);
        if (!file_.read(records_.data(), records_.size()))
            return fail("the file ends inside point " + std::to_string(done_));
        // New points are appended after batch.count, so one batch can collect the output of
        // several calls.
        const size_t first = batch.count;
        batch.xyz.resize(3 * (first + n));
        batch.attributes.resize(5 * (first + n));
        const bool extended = format_ >= 6;
        const int colourAt = kColourAt[format_];
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* r = records_.data() + i * recordLength_;
            double* p = &batch.xyz[3 * (first + i)];
            for (int a = 0; a < 3; ++a) p[a] = load<int32_t>(r + 4 * a) * scale_[a] + offset_[a];
            uint8_t* out = &batch.attributes[5 * (first + i)];
            if (colourAt) {
                for (int c = 0; c < 3; ++c) {
                    const uint32_t v = load<uint16_t>(r + colourAt + 2 * c);
                    // 8-bit colours are clamped to 255; 16-bit colours keep their high byte, so
                    // 65535 becomes 255.
                    out[c] = static_cast<uint8_t>(colour8_ ? std::min<uint32_t>(v, 255) : v >> 8);
                }
            } else {
                out[0] = out[1] = out[2] = 0;
            }
            out[3] = static_cast<uint8_t>(std::min<uint32_t>(load<uint16_t>(r + 12) >> intensityShift_, 255));
            // Formats 6 to 10 keep the class in its own byte at offset 16. Earlier formats keep it
            // in the low 5 bits of byte 15, so the class is at most 31.
            out[4] = extended ? r[16] : static_cast<uint8_t>(r[15] & 0x1F);
        }
        batch.count += n;
        done_ += n;
        // bytesRead_ follows the file position, which also counts the bytes before the point data.
        bytesRead_ = file_.position();
        return true;
    }

private:
    bool readHeader()
    {
        uint8_t h[kLasHeader14] = {};
        // A file under four bytes skips the signature check and fails on its length next.
        if (file_.size() >= 4 && (!file_.read(h, 4) || std::memcmp(h, "LASF", 4) != 0))
            return fail("not a LAS file (no LASF signature)");
        if (file_.size() < kLasHeader12 || !file_.read(h + 4, kLasHeader12 - 4))
            return fail("too short for a LAS header (" + std::to_string(file_.size()) + " bytes, at least " +
                        std::to_string(kLasHeader12) + " needed)");
        const int major = h[24], minor = h[25];
        if (major != 1 || minor > 4) return fail("LAS version " + std::to_string(major) + "." + std::to_string(minor) + " is not supported");
        const uint16_t headerSize = load<uint16_t>(h + 94);
        const uint32_t dataOffset = load<uint32_t>(h + 96);
        const uint8_t formatByte = h[104];
        recordLength_ = load<uint16_t>(h + 105);
        if (headerSize < kLasHeader12)
            return fail("the header states a size of " + std::to_string(headerSize) + " bytes, less than the " +
                        std::to_string(kLasHeader12) + " of a LAS header");
        if (headerSize > file_.size())
            return fail("the file ends inside its header (" + std::to_string(headerSize) + " bytes stated, " +
                        std::to_string(file_.size()) + " in the file)");
        // When either condition fails, the 1.4 part of h stays zero.
        if (headerSize >= kLasHeader14 && minor >= 4 && !file_.read(h + kLasHeader12, kLasHeader14 - kLasHeader12))
            return fail("too short for a LAS 1.4 header");
        // Either of the top two format bits marks compressed records; the format number is taken
        // only after this check.
        if (formatByte & 0xC0) return fail("compressed (LAZ) point data is not supported; decompress it first");
        format_ = formatByte;
        if (format_ > 10) return fail("point data format " + std::to_string(format_) + " is not supported");
        if (recordLength_ < static_cast<size_t>(kRecordBytes[format_]))
            return fail("point records of " + std::to_string(recordLength_) + " bytes are too short for format " +
                        std::to_string(format_));
        // The 32-bit count at offset 107 is replaced by the 64-bit count at 247 when a 1.4 header
        // stores a nonzero one.
        count_ = load<uint32_t>(h + 107);
        if (minor >= 4 && headerSize >= kLasHeader14) {
            const uint64_t count64 = load<uint64_t>(h + 247);
            if (count64 != 0) count_ = count64;
        }
        for (int a = 0; a < 3; ++a) {
            // Scales start at offset 131 and offsets at 155, and bounds start at 179 as max then
            // min for each axis. A zero scale would give every point the same coordinate, so it is
            // refused.
            scale_[a] = load<double>(h + 131 + 8 * a);
            offset_[a] = load<double>(h + 155 + 8 * a);
            if (!std::isfinite(scale_[a]) || scale_[a] == 0 || !std::isfinite(offset_[a]))
                return fail("the header's scale or offset is not usable");
            headerBounds_[a + 3] = load<double>(h + 179 + 16 * a);  // max x, y, z
            headerBounds_[a] = load<double>(h + 187 + 16 * a);      // min x, y, z
        }
        // Unusable header bounds do not fail the open; they only keep scan() from finding the
        // points inside them.
        headerBoundsUsable_ = true;
        for (int a = 0; a < 3; ++a)
            headerBoundsUsable_ = headerBoundsUsable_ && std::isfinite(headerBounds_[a]) &&
                                  std::isfinite(headerBounds_[a + 3]) && headerBounds_[a] <= headerBounds_[a + 3];
        if (dataOffset < headerSize || dataOffset > file_.size()) return fail("the point data offset lies outside the file");
        // Dividing the bytes after the data offset by the record length (at least 20) avoids
        // overflow in count times length. Example: a 10,375-byte file with offset 375 and 30-byte
        // records allows at most 333 points.
        if (count_ > (file_.size() - dataOffset) / recordLength_)
            return fail("the file is shorter than its " + std::to_string(count_) + " points");
        if (!file_.seek(dataOffset)) return fail("cannot seek to the point data");
        dataOffset_ = dataOffset;
        return true;
    }

    std::string path_;
    int format_ = 0;
    uint64_t dataOffset_ = 0;
    size_t recordLength_ = 0;
    uint64_t count_ = 0;
    uint64_t done_ = 0;
    double scale_[3] = {1, 1, 1};
    double offset_[3] = {0, 0, 0};
    double headerBounds_[6] = {0, 0, 0, 0, 0, 0};
    bool headerBoundsUsable_ = false;
    // Learnt by scan().
    bool scanned_ = false;
    double pointBounds_[6] = {0, 0, 0, 0, 0, 0};
    bool headerHoldsPoints_ = true;
    bool colour8_ = false;
    uint32_t colourMax_ = 0;
    uint32_t intensityMax_ = 0;
    // 8 until a scan, which keeps the high byte of each intensity.
    int intensityShift_ = 8;
    std::vector<uint8_t> records_;
};

} // namespace

std::unique_ptr<PointSource> openLas(const std::string& path, std::string& error)
{
    auto source = std::make_unique<LasSource>();
    if (!source->open(path, error)) return nullptr;
    return source;
}

namespace {

std::string lowerExtension(const std::string& path)
{
    std::string ext = pathOf(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

} // namespace

// .laz and .las are handled by extension first. Otherwise the first bytes decide: LASF means LAS
// and ply means PLY, whatever the name says. Of the rest, .ply goes to openPly, .splat to
// openDotSplat, and any other name to openXyz.
std::unique_ptr<PointSource> openSource(const std::string& path, std::string& error)
{
    const std::string ext = lowerExtension(path);
    if (ext == ".laz") {
        error = path + ": compressed LAS (LAZ) is not supported; decompress it to LAS first";
        return nullptr;
    }
    if (ext == ".las") return openLas(path, error);
    InputFile probe;
    if (!probe.open(path)) {
        error = path + ": " + probe.error();
        return nullptr;
    }
    char magic[4] = {};
    const size_t got = probe.readSome(magic, 4);
    // The probe is closed before any reader opens the same file.
    probe.close();
    if (got == 4 && std::memcmp(magic, "LASF", 4) == 0) return openLas(path, error);
    if (got >= 3 && std::memcmp(magic, "ply", 3) == 0) {
        std::ifstream in(pathOf(path), std::ios::binary);
        tarnix::ply::Header header;
        tarnix::ply::FaultReport fault;
        // The PLY header is parsed here only to choose between the compressed and the plain PLY
        // reader; the chosen reader opens the file again.
        if (tarnix::ply::readHeader(in, header, fault) && tarnix::spz::isCompressedPly(header))
            return openCompressedPly(path, error);
        return openPly(path, error);
    }
    if (ext == ".ply") return openPly(path, error);  // not a PLY: its reader says why
    if (ext == ".splat") return openDotSplat(path, error);
    return openXyz(path, error);
}

} // namespace qrn
