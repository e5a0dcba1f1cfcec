#pragma once
// One zstd frame inflated on demand into whatever memory the caller names,
// so the caller can expand it piece by piece and tell whether it held
// exactly the bytes it was said to hold. Used by one thread.
#include <cstddef>
#include <cstdint>

struct ZSTD_DCtx_s;

namespace tarnix::spz {

class ZstdReader {
public:
    ZstdReader() = default;
    ~ZstdReader();
    ZstdReader(const ZstdReader&) = delete;
    ZstdReader& operator=(const ZstdReader&) = delete;

    // Starts reading the frame in `data`; false, with error() set, when the
    // frame header is damaged or states another content size than
    // `expected`. A frame that asks for a window far larger than `expected`
    // bytes need fails when it is read.
    bool start(const uint8_t* data, size_t size, uint64_t expected);

    // Inflates up to `n` bytes into `out` and returns how many it wrote.
    // Fewer than `n` means the frame ended (ended()) or is damaged or cut
    // short (failed()).
    size_t read(uint8_t* out, size_t n);
    bool failed() const { return failed_; }
    bool ended() const { return ended_; }
    // After the expected bytes were read: whether the frame ends there and
    // fills its input exactly. `error()` says why not.
    bool endsHere();
    const char* error() const { return error_; }

private:
    ZSTD_DCtx_s* context_ = nullptr;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t used_ = 0;  // input consumed
    bool failed_ = false;
    bool ended_ = false;
    const char* error_ = "";
};

} // namespace tarnix::spz
