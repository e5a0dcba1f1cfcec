#pragma once
// One input file of `qrn build`, read in batches of points. Readers exist
// for XYZ text, PLY (ASCII and binary, plain points or Gaussian splats,
// also the compressed splat PLY), ".splat" files and uncompressed LAS. Every reader treats its file as hostile: sizes, counts
// and offsets are checked against the file before anything is read, and a
// file that does not fit is refused with a message naming the problem.
#include "InputFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qrn {

// Points read from a source: 3 doubles, 5 attribute bytes (red, green,
// blue, intensity, class) and, from a splat source, 56 floats each.
struct PointBatch {
    std::vector<double> xyz;
    std::vector<uint8_t> attributes;
    std::vector<float> splats;
    size_t count = 0;

    void clear()
    {
        xyz.clear();
        attributes.clear();
        splats.clear();
        count = 0;
    }
};

class PointSource {
public:
    virtual ~PointSource() = default;

    // Reads up to `max` more points into `batch` (appending). Returns false
    // on an error (see error()); at the end of the file returns true with
    // nothing added.
    virtual bool read(PointBatch& batch, size_t max) = 0;

    // Gaussian splats: every point also carries its 56-float block.
    virtual bool isSplat() const { return false; }
    // Bounds and count stated by the file before its points, when it has
    // them (min x, y, z, max x, y, z).
    virtual bool knowsBounds() const { return false; }
    virtual void bounds(double out[6]) const { (void)out; }
    virtual int64_t declaredCount() const { return -1; }
    virtual const char* formatName() const = 0;

    // A first pass over the whole file, for readers that learn from the
    // points themselves what the header does not tell or states wrongly
    // (true bounds, colour depth, intensity range). `progress` is given the
    // bytes scanned so far. The next read() starts again at the first point.
    virtual bool needsScan() const { return false; }
    virtual bool scan(const std::function<void(uint64_t)>& progress)
    {
        (void)progress;
        return true;
    }
    // What the reader made of the file's values, for the summary (empty when
    // there is nothing to say), and what the user should know before
    // trusting the result (empty when all is well).
    virtual std::string notes() const { return {}; }
    virtual std::string warnings() const { return {}; }

    uint64_t bytesRead() const { return bytesRead_; }
    uint64_t totalBytes() const { return totalBytes_; }
    const std::string& error() const { return error_; }

protected:
    bool fail(const std::string& message)
    {
        error_ = message;
        return false;
    }
    // Opens the input file and notes its size; `error` names the path.
    bool openInput(const std::string& path, std::string& error)
    {
        if (!file_.open(path)) {
            error = path + ": " + file_.error();
            return false;
        }
        totalBytes_ = file_.size();
        return true;
    }
    InputFile file_;
    uint64_t bytesRead_ = 0;
    uint64_t totalBytes_ = 0;
    std::string error_;
};

// Opens `path` with the reader its name and contents call for: a `.las`
// file must carry the LAS signature, a `.laz` file is refused, a `.ply`
// file is read as PLY (compressed splat PLY by its chunk element), a
// `.splat` file as that splat layout; other names are LAS by the signature,
// PLY by the magic line and XYZ text otherwise. Null, with `error` set, when
// the file cannot be opened or its header is refused.
std::unique_ptr<PointSource> openSource(const std::string& path, std::string& error);

std::unique_ptr<PointSource> openXyz(const std::string& path, std::string& error);
std::unique_ptr<PointSource> openPly(const std::string& path, std::string& error);
std::unique_ptr<PointSource> openLas(const std::string& path, std::string& error);
// Splat layouts of web tools, read whole: 32-byte ".splat" records and the
// chunk-quantised "compressed PLY".
std::unique_ptr<PointSource> openDotSplat(const std::string& path, std::string& error);
std::unique_ptr<PointSource> openCompressedPly(const std::string& path, std::string& error);

// Colour of a splat: 0.5 + C0 * its degree-0 coefficient, as a byte.
uint8_t splatColourByte(float coefficient);

} // namespace qrn
