#pragma once
// A process-wide cache of node blocks fetched by a remote source, keyed by
// the source's url (or name) followed by the decimal node key, holding the
// exact bytes of one read. Least recently used blocks are released first
// once it holds its capacity. One mutex guards it, held for a lookup with
// its copy and for an insertion, never during a network request.
#include "remote/CachePolicy.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarnix::remote {

class BlockCache {
public:
    static constexpr size_t kCapacity = 10000;

    explicit BlockCache(size_t capacity = kCapacity) : capacity_(capacity) {}

    static std::wstring key(const std::wstring& source, uint64_t nodeKey);

    // Copies the block of `key` into dst and marks it used; false (nothing
    // written) when absent or when the block is not `length` bytes long.
    bool lookup(const std::wstring& key, void* dst, int length);
    // Keeps a copy of `length` bytes under `key`, replacing a block already
    // held under it, releasing the least recently used block when full.
    void insert(const std::wstring& key, const void* src, int length);

    bool contains(const std::wstring& key) const;
    size_t size() const;
    void clear();

private:
    const size_t capacity_;
    mutable std::mutex mutex_;
    std::unordered_map<std::wstring, std::vector<uint8_t>> blocks_;
    LRUCachePolicy policy_;
};

// The two caches of the process: HTTP sources and cloud-storage sources.
BlockCache& httpBlockCache();
BlockCache& storageBlockCache();

} // namespace tarnix::remote
