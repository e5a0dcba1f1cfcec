/*
 * Keeps the keys in a list, newest first, with a map from each key to its list node. A touch moves
 * one node, and eviction takes the tail of the list.
 */
#include "remote/CachePolicy.h"

namespace tarnix::remote {

void LRUCachePolicy::Insert(const std::wstring& key)
{
    if (positions_.count(key)) {
        Touch(key);
        return;
    }
    order_.push_front(key);
    positions_[key] = order_.begin();
}

void LRUCachePolicy::Touch(const std::wstring& key)
{
    const auto found = positions_.find(key);
    if (found == positions_.end()) return;
    // splice keeps the node's iterator valid, so positions_ needs no update.
    order_.splice(order_.begin(), order_, found->second);
}

void LRUCachePolicy::Erase()
{
    if (order_.empty()) return;
    positions_.erase(order_.back());
    order_.pop_back();
}

const std::wstring& LRUCachePolicy::ReplCandidate() const
{
    return order_.back();
}

} // namespace tarnix::remote
