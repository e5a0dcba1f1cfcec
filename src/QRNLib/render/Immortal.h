#pragma once
// Storage for a process-wide object that is built on first use and never
// destroyed: the renderer's GPU-side objects must outlive every engine
// thread that may still return pages while the process exits, and must not
// make GL calls after the host's context is gone.
#include <new>
#include <utility>

namespace tarnix {

template <class T>
class Immortal {
public:
    template <class... Args>
    explicit Immortal(Args&&... args)
    {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;
    // No destructor call: the object lives until the process ends.
    ~Immortal() = default;

    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

} // namespace tarnix
