#pragma once
// Writers of the files `qrn export` makes: LAS 1.4 point format 7 and
// binary PLY. Points arrive in batches of world positions and the engine's
// five attribute bytes (red, green, blue, intensity, class); the header is
// written first with the count the caller promises, and finish() checks that
// exactly that many points came.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace qrn {

class PointWriter {
public:
    virtual ~PointWriter();

    // Writes one batch. False on a write error (error()).
    virtual bool write(const double* xyz, const uint8_t* attributes, size_t count) = 0;
    // Flushes and closes the file. False when a write failed or the count
    // differs from the promised one; the caller then removes the file.
    bool finish();
    const std::string& error() const { return error_; }

protected:
    // Called by finish() before the file closes, to complete the header.
    virtual bool completeHeader() { return true; }
    bool put(const void* bytes, size_t size);
    bool fail(const std::string& message);

    std::FILE* file_ = nullptr;
    std::string path_;
    std::string error_;
    uint64_t promised_ = 0;
    uint64_t written_ = 0;
};

// Position precision of the LAS file: `scale` is the step of its integer
// coordinates, chosen by the caller from the cloud's own quantisation.
// `bounds` (min x, y, z, max x, y, z) hold every point to come (they set the
// offsets); the header states the bounds of the points written.
std::unique_ptr<PointWriter> createLasWriter(const std::string& path, uint64_t count, const double bounds[6],
                                             double scale, std::string& error);
std::unique_ptr<PointWriter> createPlyWriter(const std::string& path, uint64_t count, std::string& error);

// The LAS scale for positions kept to `step` (a power of ten at least that
// fine) made coarse enough that the bounds fit 32-bit integers.
double lasScaleFor(double step, const double bounds[6]);

} // namespace qrn
