/*
 * Keeps one zstd decompression context and one compression context per thread, each created on its
 * first call and freed by its deleter when the thread exits. It also decompresses a single node
 * frame into a zero-padded buffer sized from the content size that the frame declares.
 */
#include "format/ZstdContext.h"

#include "platform/Log.h"

#include <cstdio>
#include <cstring>
#include <zstd.h>

namespace tarnix {

namespace {
struct DctxDeleter {
    void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};
struct CctxDeleter {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
} // namespace

ZSTD_DCtx* threadDecompressionContext()
{
    // A thread_local is initialised once per thread, so later calls on the same thread get the
    // same context.
    thread_local std::unique_ptr<ZSTD_DCtx, DctxDeleter> context(ZSTD_createDCtx());
    return context.get();
}

ZSTD_CCtx* threadCompressionContext()
{
    thread_local std::unique_ptr<ZSTD_CCtx, CctxDeleter> context(ZSTD_createCCtx());
    return context.get();
}

bool decompressFrame(const uint8_t* src, size_t srcSize, size_t maxSize, ZstdBuffer& out)
{
    out = ZstdBuffer{};
    const unsigned long long declared = ZSTD_getFrameContentSize(src, srcSize);
    if (declared == ZSTD_CONTENTSIZE_ERROR) {
        logError("Not a zstd frame in a node block (%zu bytes).\n", srcSize);
        return false;
    }
    if (declared == ZSTD_CONTENTSIZE_UNKNOWN) {
        logError("A zstd frame in a node block does not state its size.\n");
        return false;
    }
    if (declared > maxSize) {
        logError("A zstd frame declares %llu bytes where its node holds at most %zu; refused.\n", declared, maxSize);
        return false;
    }
    // The padding is allocated even for an empty frame, so data is non-null after any success.
    out.data.reset(new uint8_t[declared + ZstdBuffer::kPadding]);
    // Only the padding is zeroed here; decompression fills the first `declared` bytes.
    std::memset(out.data.get() + declared, 0, ZstdBuffer::kPadding);
    // An empty frame has nothing to decompress; size stays 0 and the buffer holds only the
    // padding.
    if (declared == 0) return true;
    const size_t result = ZSTD_decompressDCtx(threadDecompressionContext(), out.data.get(), declared, src, srcSize);
    // A frame that decompresses to fewer bytes than it declared is rejected as well, and the
    // buffer is reset so that no partial output is returned.
    if (ZSTD_isError(result) || result != declared) {
        logFailure("Zstd Decompression Error (Pos): %s\n",
                   ZSTD_isError(result) ? ZSTD_getErrorName(result) : "frame shorter than its stated size");
        out = ZstdBuffer{};
        return false;
    }
    out.size = declared;
    return true;
}

} // namespace tarnix
