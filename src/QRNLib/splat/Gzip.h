#pragma once
// gzip streams through zlib: a reader that inflates a compressed buffer on
// demand into whatever memory the caller names, so the caller can stop as
// soon as it has what it expects, and a writer that deflates pieces of
// input into one growing output buffer. Each object is used by one thread.
#include "splat/SpzCloud.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tarnix::spz {

// Deflate never expands its input more than about 1032-fold; a stream of
// `compressed` bytes cannot inflate to more than this.
inline uint64_t maxInflatedSize(uint64_t compressed)
{
    return compressed * 1032 + 1024;
}

class GzipReader {
public:
    GzipReader(const uint8_t* data, size_t size);
    ~GzipReader();
    GzipReader(const GzipReader&) = delete;
    GzipReader& operator=(const GzipReader&) = delete;

    // Inflates up to `n` bytes into `out` and returns how many it wrote.
    // Fewer than `n` means the data ended: cleanly (ended()) or because the
    // input is damaged, truncated or not gzip at all (failed()). A stream of
    // several gzip members reads as their concatenation; bytes after the
    // last member that do not start another member are ignored.
    size_t read(uint8_t* out, size_t n);
    bool failed() const { return failed_; }
    bool ended() const { return ended_; }
    // Once the caller has what it needs: when the current member ends right
    // there, inflates its trailer so that its checksum and length are
    // verified (false, with failed() set, when they do not match or the
    // trailer is cut off). When more content follows in the member, at most
    // one byte of it is inflated and true is returned: that content is not
    // the caller's. Never moves on to another member.
    bool verifyMemberEnd();

private:
    struct State;
    std::unique_ptr<State> state_;
    const uint8_t* next_;
    size_t left_;  // input not yet handed to zlib
    bool failed_ = false;
    bool ended_ = false;
};

class GzipWriter {
public:
    // Compresses into `out` (cleared first) with `level` (-1: zlib's default),
    // a gzip wrapper and memory level 9. `expectedInput`, when known,
    // reserves the output once.
    GzipWriter(Array<uint8_t>& out, int level = -1, size_t expectedInput = 0);
    ~GzipWriter();
    GzipWriter(const GzipWriter&) = delete;
    GzipWriter& operator=(const GzipWriter&) = delete;

    bool write(const void* data, size_t n);
    // Ends the stream; `out` then holds the whole gzip file.
    bool finish();
    bool failed() const { return failed_; }

private:
    bool pump(int flush);
    struct State;
    std::unique_ptr<State> state_;
    Array<uint8_t>& out_;
    bool failed_ = false;
};

// Whole-buffer helpers.
bool gzipBytes(const uint8_t* data, size_t n, Array<uint8_t>& out, int level = -1);
// Inflates all of `data` into `out`; fails when the stream is damaged or
// would inflate to more than `limit` bytes.
bool gunzipBytes(const uint8_t* data, size_t n, Array<uint8_t>& out, size_t limit);

} // namespace tarnix::spz
