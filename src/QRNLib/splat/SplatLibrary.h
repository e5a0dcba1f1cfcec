#pragma once
// The engine's loaded splat scenes: a table from id to shared GaussianCloud
// (ids start at 1 and are never reused) and one bounding box that every
// load widens and nothing resets. One process-wide instance; every method
// takes its mutex, so any thread may call it.
#include "splat/GaussianCloud.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace tarnix {

class SplatLibrary {
public:
    static SplatLibrary& instance();

    // Widens the box with the cloud's bounds and stores it under a new id.
    int add(std::shared_ptr<GaussianCloud> cloud);
    std::shared_ptr<GaussianCloud> find(int id) const;
    // Removes the id; false when it was not loaded.
    bool remove(int id);
    // Writes the box shared by all loads when `id` is loaded.
    bool boundingBox(int id, double box[6]) const;

    SplatLibrary();

private:
    mutable std::mutex mutex_;
    std::unordered_map<int, std::shared_ptr<GaussianCloud>> clouds_;
    int lastId_ = 0;
    double box_[6];
};

} // namespace tarnix
