#pragma once
// Replacement policies of the remote block caches: which key to give up
// when the cache is full.
#include <list>
#include <string>
#include <unordered_map>

namespace tarnix::remote {

class ICachePolicy {
public:
    virtual ~ICachePolicy() = default;
    // A key that was not held before.
    virtual void Insert(const std::wstring& key) = 0;
    // A held key was used again.
    virtual void Touch(const std::wstring& key) = 0;
    // Forgets the key that ReplCandidate names.
    virtual void Erase() = 0;
    // The key to give up next; only called while some key is held.
    virtual const std::wstring& ReplCandidate() const = 0;
};

// Least recently used first out: keys in a list, most recent at the front,
// with a map from key to list position.
class LRUCachePolicy : public ICachePolicy {
public:
    void Insert(const std::wstring& key) override;
    void Touch(const std::wstring& key) override;
    void Erase() override;
    const std::wstring& ReplCandidate() const override;

    size_t size() const { return order_.size(); }

private:
    std::list<std::wstring> order_;
    std::unordered_map<std::wstring, std::list<std::wstring>::iterator> positions_;
};

} // namespace tarnix::remote
