// LAS 1.0 to 1.4 with uncompressed point data formats 0 to 10. Positions are
// the stored integers times the header's scale plus its offset; 16-bit
// colours and intensity become bytes by their high byte; the class is the
// low 5 bits of the classification byte in formats 0 to 5 and the whole
// class byte in formats 6 to 10. The header's bounds and point count are
// used as stated; everything the reader relies on is checked against the
// file's length first.
#include "InputFile.h"
#include "Console.h"
#include "PointSource.h"
#include "splat/SharedSplatLayouts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

namespace qrn {

namespace {

constexpr size_t kLasHeader12 = 227;
constexpr size_t kLasHeader14 = 375;

template <class T>
T load(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Bytes of each point data format, and where its colour starts (0: none).
constexpr int kRecordBytes[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
constexpr int kColourAt[11] = {0, 0, 20, 28, 0, 28, 0, 30, 30, 0, 30};

class LasSource : public PointSource {
public:
    bool open(const std::string& path, std::string& error)
    {
        if (!openInput(path, error)) return false;
        if (!readHeader()) {
            error = path + ": " + error_;
            return false;
        }
        return true;
    }

    const char* formatName() const override { return "LAS"; }
    bool knowsBounds() const override { return boundsUsable_; }
    void bounds(double out[6]) const override { std::memcpy(out, bounds_, sizeof bounds_); }
    int64_t declaredCount() const override { return static_cast<int64_t>(count_); }

    bool read(PointBatch& batch, size_t max) override
    {
        // At most 65536 records a call keeps the read buffer small.
        const size_t n = static_cast<size_t>(std::min<uint64_t>({max, count_ - done_, 65536}));
        if (n == 0) return true;
        records_.resize(n * recordLength_);
        if (!file_.read(records_.data(), records_.size()))
            return fail("the file ends inside point " + std::to_string(done_));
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
                for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(load<uint16_t>(r + colourAt + 2 * c) >> 8);
            } else {
                out[0] = out[1] = out[2] = 0;
            }
            out[3] = static_cast<uint8_t>(load<uint16_t>(r + 12) >> 8);
            out[4] = extended ? r[16] : static_cast<uint8_t>(r[15] & 0x1F);
        }
        batch.count += n;
        done_ += n;
        bytesRead_ = file_.position();
        return true;
    }

private:
    bool readHeader()
    {
        uint8_t h[kLasHeader14] = {};
        if (file_.size() < kLasHeader12 || !file_.read(h, kLasHeader12)) return fail("too short for a LAS header");
        if (std::memcmp(h, "LASF", 4) != 0) return fail("not a LAS file");
        const int major = h[24], minor = h[25];
        if (major != 1 || minor > 4) return fail("LAS version " + std::to_string(major) + "." + std::to_string(minor) + " is not supported");
        const uint16_t headerSize = load<uint16_t>(h + 94);
        const uint32_t dataOffset = load<uint32_t>(h + 96);
        const uint8_t formatByte = h[104];
        recordLength_ = load<uint16_t>(h + 105);
        if (headerSize < kLasHeader12 || headerSize > file_.size()) return fail("bad header size");
        if (headerSize >= kLasHeader14 && minor >= 4 && !file_.read(h + kLasHeader12, kLasHeader14 - kLasHeader12))
            return fail("too short for a LAS 1.4 header");
        if (formatByte & 0xC0) return fail("compressed (LAZ) point data is not supported; decompress it first");
        format_ = formatByte;
        if (format_ > 10) return fail("point data format " + std::to_string(format_) + " is not supported");
        if (recordLength_ < static_cast<size_t>(kRecordBytes[format_]))
            return fail("point records of " + std::to_string(recordLength_) + " bytes are too short for format " +
                        std::to_string(format_));
        count_ = load<uint32_t>(h + 107);
        if (minor >= 4 && headerSize >= kLasHeader14) {
            const uint64_t count64 = load<uint64_t>(h + 247);
            if (count64 != 0) count_ = count64;
        }
        for (int a = 0; a < 3; ++a) {
            scale_[a] = load<double>(h + 131 + 8 * a);
            offset_[a] = load<double>(h + 155 + 8 * a);
            if (!std::isfinite(scale_[a]) || scale_[a] == 0 || !std::isfinite(offset_[a]))
                return fail("the header's scale or offset is not usable");
            bounds_[a + 3] = load<double>(h + 179 + 16 * a);  // max x, y, z
            bounds_[a] = load<double>(h + 187 + 16 * a);      // min x, y, z
        }
        boundsUsable_ = true;
        for (int a = 0; a < 3; ++a)
            boundsUsable_ = boundsUsable_ && std::isfinite(bounds_[a]) && std::isfinite(bounds_[a + 3]) &&
                            bounds_[a] <= bounds_[a + 3];
        if (dataOffset < headerSize || dataOffset > file_.size()) return fail("the point data offset lies outside the file");
        if (count_ > (file_.size() - dataOffset) / recordLength_)
            return fail("the file is shorter than its " + std::to_string(count_) + " points");
        if (!file_.seek(dataOffset)) return fail("cannot seek to the point data");
        return true;
    }

    int format_ = 0;
    size_t recordLength_ = 0;
    uint64_t count_ = 0;
    uint64_t done_ = 0;
    double scale_[3] = {1, 1, 1};
    double offset_[3] = {0, 0, 0};
    double bounds_[6] = {0, 0, 0, 0, 0, 0};
    bool boundsUsable_ = false;
    std::vector<uint8_t> records_;
};

} // namespace

std::unique_ptr<PointSource> openLas(const std::string& path, std::string& error)
{
    auto source = std::make_unique<LasSource>();
    if (!source->open(path, error)) return nullptr;
    return source;
}

std::unique_ptr<PointSource> openSource(const std::string& path, std::string& error)
{
    InputFile probe;
    if (!probe.open(path)) {
        error = path + ": " + probe.error();
        return nullptr;
    }
    char magic[4] = {};
    const size_t got = probe.readSome(magic, 4);
    probe.close();
    if (got == 4 && std::memcmp(magic, "LASF", 4) == 0) return openLas(path, error);
    if (got >= 3 && std::memcmp(magic, "ply", 3) == 0) {
        std::ifstream in(pathOf(path), std::ios::binary);
        tarnix::ply::Header header;
        tarnix::ply::FaultReport fault;
        if (tarnix::ply::readHeader(in, header, fault) && tarnix::spz::isCompressedPly(header))
            return openCompressedPly(path, error);
        return openPly(path, error);
    }
    std::string extension = pathOf(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".splat") return openDotSplat(path, error);
    return openXyz(path, error);
}

} // namespace qrn
