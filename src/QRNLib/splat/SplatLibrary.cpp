/*
 * Keeps one process-wide table of loaded clouds under increasing ids, plus a box that add only
 * ever widens, all behind one mutex. instance() returns a function-local static, so it is built
 * once on first use. boundingBox answers with that shared box, not the cloud's own bounds, and
 * only while the id is still held.
 */
#include "splat/SplatLibrary.h"

#include <algorithm>
#include <cfloat>

namespace tarnix {

SplatLibrary& SplatLibrary::instance()
{
    static SplatLibrary library;
    return library;
}

SplatLibrary::SplatLibrary()
{
    // The min corner starts at DBL_MAX and the max corner at -DBL_MAX, so the first add's bounds
    // replace them outright.
    box_[0] = box_[1] = box_[2] = DBL_MAX;
    box_[3] = box_[4] = box_[5] = -DBL_MAX;
}

int SplatLibrary::add(std::shared_ptr<GaussianCloud> cloud)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (int k = 0; k < 3; ++k) {
        box_[k] = std::min(box_[k], cloud->bounds[k]);
        box_[3 + k] = std::max(box_[3 + k], cloud->bounds[3 + k]);
    }
    const int id = ++lastId_;
    clouds_[id] = std::move(cloud);
    return id;
}

std::shared_ptr<GaussianCloud> SplatLibrary::find(int id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = clouds_.find(id);
    return it == clouds_.end() ? nullptr : it->second;
}

bool SplatLibrary::remove(int id)
{
    std::shared_ptr<GaussianCloud> dropped;  // freed after the lock is let go
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = clouds_.find(id);
    if (it == clouds_.end()) return false;
    dropped = std::move(it->second);
    clouds_.erase(it);
    return true;
}

bool SplatLibrary::boundingBox(int id, double box[6]) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!clouds_.count(id)) return false;
    std::copy(box_, box_ + 6, box);
    return true;
}

} // namespace tarnix
