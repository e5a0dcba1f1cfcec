/*
 * Stores each block as its own byte vector in a map, while an LRU policy keeps the same keys in
 * order of use. Every insertion, replacement and clear therefore updates both, under the one
 * mutex. Eviction asks the policy for its oldest key, removes that block, and then drops the key
 * from the policy.
 */
#include "remote/BlockCache.h"

#include <cstring>

namespace tarnix::remote {

std::wstring BlockCache::key(const std::wstring& source, uint64_t nodeKey)
{
    // The node key is appended in decimal: source L"src" and node 42 give L"src42".
    return source + std::to_wstring(nodeKey);
}

bool BlockCache::lookup(const std::wstring& key, void* dst, int length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = blocks_.find(key);
    // A block of a different length is treated as missing, and its place in the use order is left
    // unchanged.
    if (found == blocks_.end() || length < 0 || found->second.size() != static_cast<size_t>(length)) return false;
    policy_.Touch(key);
    std::memcpy(dst, found->second.data(), found->second.size());
    return true;
}

void BlockCache::insert(const std::wstring& key, const void* src, int length)
{
    if (length < 0 || capacity_ == 0) return;
    const auto* bytes = static_cast<const uint8_t*>(src);
    // The copy is made before the lock is taken, so other threads wait only for the map update.
    std::vector<uint8_t> block(bytes, bytes + length);
    std::lock_guard<std::mutex> lock(mutex_);
    if (const auto found = blocks_.find(key); found != blocks_.end()) {
        found->second = std::move(block);
        policy_.Touch(key);
        return;
    }
    if (blocks_.size() >= capacity_) {
        // The map entry is erased first because ReplCandidate returns a reference into the
        // policy's list, and Erase destroys that list node.
        blocks_.erase(policy_.ReplCandidate());
        policy_.Erase();
    }
    blocks_.emplace(key, std::move(block));
    policy_.Insert(key);
}

bool BlockCache::contains(const std::wstring& key) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_.count(key) != 0;
}

size_t BlockCache::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_.size();
}

void BlockCache::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    while (policy_.size() > 0) policy_.Erase();
    blocks_.clear();
}

// The caches live until the process ends, never destroyed at exit while a
// node job of another static's pool might still read through them.
BlockCache& httpBlockCache()
{
    static BlockCache* cache = new BlockCache;
    return *cache;
}

BlockCache& storageBlockCache()
{
    static BlockCache* cache = new BlockCache;
    return *cache;
}

} // namespace tarnix::remote
