#pragma once
// What every node of one build shares: the format, the files, the leaf size
// rule, and the flags that stop the build (a cancel from the host, or a
// failure on any thread). Owned by the build; nodes hold a reference.
#include "build/BuildFormat.h"
#include "build/QRNDisk.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace tarnix::build {

struct BuildContext {
    BuildFormat format;
    std::unique_ptr<QRNDisk> disk;
    // Boxes with a longest edge below this hold points while building.
    double leafThreshold = 1.0;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> failed{false};

    bool stopped() const { return cancelled.load(std::memory_order_relaxed) || failed.load(std::memory_order_relaxed); }

    // Records the first failure; the build then stops and writes nothing.
    void fail(const std::string& message)
    {
        std::lock_guard<std::mutex> lock(errorMutex_);
        if (error_.empty()) error_ = message;
        failed = true;
    }
    std::string error() const
    {
        std::lock_guard<std::mutex> lock(errorMutex_);
        return error_;
    }

private:
    mutable std::mutex errorMutex_;
    std::string error_;
};

} // namespace tarnix::build
