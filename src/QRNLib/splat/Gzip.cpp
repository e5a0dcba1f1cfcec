/*
 * Wraps zlib's inflate and deflate for gzip data held in memory. GzipReader hands the compressed
 * buffer to zlib in pieces of at most 1 GiB and inflates into the caller's memory on each read,
 * moving on across concatenated members. verifyMemberEnd lets a caller that stopped early still
 * check the current member's trailer. GzipWriter passes input through pump, which keeps growing
 * the output array so deflate always has room, and finish trims the array to the bytes written.
 * gzipBytes and gunzipBytes wrap the two for whole buffers; gunzipBytes grows its output by
 * doubling, up to a caller's limit.
 */
#include "splat/Gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace tarnix::spz {

namespace {
// zlib counts in 32-bit units; larger buffers go through in pieces.
constexpr size_t kMaxPiece = size_t{1} << 30;
constexpr int kGzipWindowBits = 15 + 16;  // 32 KiB window, gzip wrapper
// Memory level 9 gives deflate its largest internal state, spending memory for speed.
constexpr int kMemLevel = 9;
} // namespace

// Keeps the z_stream out of the header; ready records whether inflateInit2 succeeded, so the
// destructor calls inflateEnd only on an initialised stream.
struct GzipReader::State {
    z_stream z{};
    bool ready = false;
};

GzipReader::GzipReader(const uint8_t* data, size_t size)
    : state_(std::make_unique<State>()), next_(data), left_(data ? size : 0)
{
    state_->ready = inflateInit2(&state_->z, kGzipWindowBits) == Z_OK;
    // A failed initialisation shows as failed(), and every read then returns 0.
    failed_ = !state_->ready;
}

GzipReader::~GzipReader()
{
    if (state_->ready) inflateEnd(&state_->z);
}

size_t GzipReader::read(uint8_t* out, size_t n)
{
    z_stream& z = state_->z;
    size_t produced = 0;
    while (produced < n && !failed_ && !ended_) {
        // Refills only once zlib has used up the previous piece; next_ and left_ always describe
        // the input not yet handed over.
        if (z.avail_in == 0 && left_ > 0) {
            const size_t piece = std::min(left_, kMaxPiece);
            z.next_in = const_cast<Bytef*>(next_);
            z.avail_in = static_cast<uInt>(piece);
            next_ += piece;
            left_ -= piece;
        }
        // Output is capped per call because avail_out is a 32-bit count; the loop continues until
        // `n` bytes are filled.
        const size_t room = std::min(n - produced, kMaxPiece);
        z.next_out = out + produced;
        z.avail_out = static_cast<uInt>(room);
        const int result = inflate(&z, Z_NO_FLUSH);
        // Derives the bytes written from the room inflate used: with room 4096 and 1000 left over,
        // 3096 were produced.
        produced += room - z.avail_out;
        if (result == Z_OK) continue;
        if (result != Z_STREAM_END) {
            // Damaged data, a bad checksum, or input that ran out before the
            // stream's end.
            failed_ = true;
            break;
        }
        // The member ended (its checksum and length verified). Another member
        // may follow; anything else after it is not part of the stream.
        const size_t rest = z.avail_in + left_;
        // 0x1f 0x8b opens every gzip member. inflateReset keeps the window setting and starts the
        // next member at next_in.
        if (rest >= 2 && z.next_in[0] == 0x1f && z.next_in[1] == 0x8b) {
            if (inflateReset(&z) != Z_OK) failed_ = true;
        } else {
            ended_ = true;
        }
    }
    return produced;
}

bool GzipReader::verifyMemberEnd()
{
    if (failed_) return false;
    z_stream& z = state_->z;
    uint8_t extra;
    for (;;) {
        if (ended_) return true;
        if (z.avail_in == 0 && left_ > 0) {
            const size_t piece = std::min(left_, kMaxPiece);
            z.next_in = const_cast<Bytef*>(next_);
            z.avail_in = static_cast<uInt>(piece);
            next_ += piece;
            left_ -= piece;
        }
        // Inflates into a one-byte scratch buffer, so at most one byte of further content is
        // consumed.
        const uInt inBefore = z.avail_in;
        z.next_out = &extra;
        z.avail_out = 1;
        const int result = inflate(&z, Z_NO_FLUSH);
        if (result == Z_STREAM_END) return true;  // trailer read and checked
        // The assignment marks the reader failed and yields false in one expression.
        if (result != Z_OK) return !(failed_ = true);
        if (z.avail_out == 0) return true;  // more content: not the caller's
        if (z.avail_in == inBefore && left_ == 0) return !(failed_ = true);  // no progress: cut short
    }
}

// used is separate from out_.size() because out_ is enlarged ahead of deflate to give it room.
struct GzipWriter::State {
    z_stream z{};
    bool ready = false;
    size_t used = 0;  // bytes of `out` holding compressed data
};

GzipWriter::GzipWriter(Array<uint8_t>& out, int level, size_t expectedInput)
    : state_(std::make_unique<State>()), out_(out)
{
    out_.clear();
    state_->ready =
        deflateInit2(&state_->z, level, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
    failed_ = !state_->ready;
    // deflateBound is an upper bound on the compressed size, so this single reservation can spare
    // later reallocations.
    if (state_->ready && expectedInput > 0) out_.reserve(deflateBound(&state_->z, static_cast<uLong>(expectedInput)));
}

GzipWriter::~GzipWriter()
{
    if (state_->ready) deflateEnd(&state_->z);
}

// Runs deflate until it is done for this flush mode: with Z_NO_FLUSH until all input is taken and
// output room is left over, with Z_FINISH until the stream ends.
bool GzipWriter::pump(int flush)
{
    z_stream& z = state_->z;
    constexpr size_t kMinRoom = size_t{1} << 16;
    for (;;) {
        // Keeps at least 64 KiB free. Starting empty, with used 0 and no capacity, the array grows
        // to 4 × 65536 = 262144 bytes. A larger reserved capacity is used first, without
        // reallocating.
        if (out_.size() - state_->used < kMinRoom)
            out_.resize(std::max(std::max(out_.capacity(), out_.size() * 2), state_->used + 4 * kMinRoom));
        const size_t room = std::min(out_.size() - state_->used, kMaxPiece);
        z.next_out = out_.data() + state_->used;
        z.avail_out = static_cast<uInt>(room);
        const int result = deflate(&z, flush);
        state_->used += room - z.avail_out;
        if (result == Z_STREAM_ERROR) return !(failed_ = true);
        if (flush == Z_FINISH) {
            if (result == Z_STREAM_END) return true;
        } else if (z.avail_in == 0 && z.avail_out > 0) {
            return true;
        }
    }
}

bool GzipWriter::write(const void* data, size_t n)
{
    if (failed_) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const size_t piece = std::min(n, kMaxPiece);
        state_->z.next_in = const_cast<Bytef*>(p);
        state_->z.avail_in = static_cast<uInt>(piece);
        if (!pump(Z_NO_FLUSH)) return false;
        p += piece;
        n -= piece;
    }
    return true;
}

bool GzipWriter::finish()
{
    if (failed_) return false;
    // finish supplies no input; Z_FINISH makes deflate flush what it holds and write the trailer.
    state_->z.next_in = nullptr;
    state_->z.avail_in = 0;
    if (!pump(Z_FINISH)) return false;
    // Drops the spare room that pump added.
    out_.resize(state_->used);
    return true;
}

bool gzipBytes(const uint8_t* data, size_t n, Array<uint8_t>& out, int level)
{
    GzipWriter writer(out, level, n);
    return writer.write(data, n) && writer.finish();
}

bool gunzipBytes(const uint8_t* data, size_t n, Array<uint8_t>& out, size_t limit)
{
    GzipReader reader(data, n);
    out.clear();
    size_t used = 0;
    for (;;) {
        // Grow with what has arrived, never beyond the limit plus one byte
        // (which tells an over-long stream from one that fits exactly).
        const size_t want = std::min(std::max<size_t>(used * 2, size_t{1} << 20), limit + 1);
        out.resize(want);
        used += reader.read(out.data() + used, want - used);
        if (used > limit || reader.failed()) {
            out.clear();
            return false;
        }
        // Reaching here without the end means the buffer was filled, so the loop grows it and
        // reads again.
        if (reader.ended()) break;
    }
    out.resize(used);
    return true;
}

} // namespace tarnix::spz
