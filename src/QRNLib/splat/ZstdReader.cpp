/*
 * Inflates one zstd frame from a fixed input span into caller memory, in pieces, and checks that
 * the frame holds exactly the stated number of bytes. start clears the previous state and rejects
 * a frame whose header states a different size. It then caps the decoder window by the expected
 * size. read calls ZSTD_decompressStream until the output is full, the frame ends, or no progress
 * is made. endsHere runs last and rejects extra output and trailing input. The decoder context is
 * made on the first start, reused by later calls, and freed by the destructor.
 */
#include "splat/ZstdReader.h"

#include <zstd.h>

namespace tarnix::spz {

ZstdReader::~ZstdReader()
{
    ZSTD_freeDCtx(context_);
}

bool ZstdReader::start(const uint8_t* data, size_t size, uint64_t expected)
{
    data_ = data;
    size_ = size;
    used_ = 0;
    failed_ = ended_ = false;
    error_ = "";
    const unsigned long long stated = ZSTD_getFrameContentSize(data, size);
    if (stated == ZSTD_CONTENTSIZE_ERROR) {
        error_ = "its zstd frame header is damaged or cut short";
        failed_ = true;
        return false;
    }
    // A frame that states no size passes this check; read and endsHere then enforce the exact
    // size.
    if (stated != ZSTD_CONTENTSIZE_UNKNOWN && stated != expected) {
        error_ = "its frame states another size than the table of contents";
        failed_ = true;
        return false;
    }
    if (!context_) context_ = ZSTD_createDCtx();
    if (!context_) {
        error_ = "no memory for a zstd decoder";
        failed_ = true;
        return false;
    }
    ZSTD_DCtx_reset(context_, ZSTD_reset_session_and_parameters);
    // A frame may not ask for a window much larger than its data needs, so
    // a tiny hostile frame cannot make the decoder allocate 128 MiB.
    int windowLog = 20;
    while (windowLog < 27 && (uint64_t{1} << windowLog) < expected) ++windowLog;
    // For example, an expected size of 3,000,000 bytes stops the loop at 22, since 2^21 is smaller
    // and 2^22 is 4,194,304, so the limit is 23. Any size up to 1 MiB stays at 20, and the largest
    // limit is 28.
    ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, windowLog + 1);
    return true;
}

size_t ZstdReader::read(uint8_t* out, size_t n)
{
    ZSTD_outBuffer output{out, n, 0};
    while (output.pos < n && !failed_ && !ended_) {
        ZSTD_inBuffer input{data_, size_, used_};
        const size_t before = output.pos;
        const size_t result = ZSTD_decompressStream(context_, &output, &input);
        // A call that neither consumed input nor produced output would loop forever, so it counts
        // as a cut frame.
        const bool moved = input.pos != used_ || output.pos != before;
        used_ = input.pos;
        if (ZSTD_isError(result)) {
            error_ = "its zstd data is damaged";
            failed_ = true;
        } else if (result == 0) {
            ended_ = true;
        } else if (!moved || (output.pos < n && used_ == size_)) {
            // All input consumed with room left for output: the frame is cut.
            error_ = "its zstd frame is cut short";
            failed_ = true;
        }
    }
    return output.pos;
}

bool ZstdReader::endsHere()
{
    if (failed_) return false;
    uint8_t extra;
    // Any byte that still inflates past the stated size makes the frame too long.
    if (!ended_ && read(&extra, 1) != 0) {
        error_ = "it inflates to more bytes than stated";
        return false;
    }
    if (failed_) return false;
    // The frame must use all of its input; leftover bytes belong to nothing.
    if (used_ != size_) {
        error_ = "bytes follow its zstd frame";
        return false;
    }
    return true;
}

} // namespace tarnix::spz
