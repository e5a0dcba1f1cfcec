#pragma once
// Per-thread zstd contexts: each thread creates its own on first use and
// frees it when the thread ends, so compression needs no lock.
#include <cstddef>
#include <cstdint>
#include <memory>

struct ZSTD_DCtx_s;
struct ZSTD_CCtx_s;

namespace tarnix {

ZSTD_DCtx_s* threadDecompressionContext();
ZSTD_CCtx_s* threadCompressionContext();

// A decompressed zstd frame: bytes [0, size) of data, followed by kPadding
// zero bytes so that readers may load a whole word near the end.
struct ZstdBuffer {
    static constexpr size_t kPadding = 16;
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
};

// Decompresses the single frame in [src, src + srcSize). The frame must state
// its content size, which must not exceed `maxSize`: the output is sized from
// it before anything is allocated. On failure writes a message and returns
// false with an empty buffer.
bool decompressFrame(const uint8_t* src, size_t srcSize, size_t maxSize, ZstdBuffer& out);

} // namespace tarnix
