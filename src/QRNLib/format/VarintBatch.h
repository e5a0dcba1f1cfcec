#pragma once
// Many varints at once. A stream of varints read one by one is a chain of
// dependent steps (each length decides where the next one starts); reading a
// window of bytes at a time finds every boundary in it together.
#include "platform/Cpu.h"

#include <cstddef>
#include <cstdint>

namespace tarnix::varint {

// Values written past the n asked for: `out` must hold n + kBatchSlack.
constexpr size_t kBatchSlack = 16;

// Reads up to n varints starting at p into out and advances p past them.
// Returns how many were read: fewer than n when the bytes run out or a varint
// is damaged (needs more than 64 bits), p then stops at that varint.
// Bytes up to `end` are read, never beyond it. Takes platform::vectorPath().
size_t readBatch(const uint8_t*& p, const uint8_t* end, uint64_t* out, size_t n);

// The same without the vector kernels; the reference they must match.
size_t readBatchPortable(const uint8_t*& p, const uint8_t* end, uint64_t* out, size_t n);

// readBatch of one vector path, for loops that choose it once.
using BatchReader = size_t (*)(const uint8_t*& p, const uint8_t* end, uint64_t* out, size_t n);
BatchReader batchReader(platform::VectorPath path);

} // namespace tarnix::varint
