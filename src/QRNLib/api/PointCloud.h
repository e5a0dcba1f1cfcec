#pragma once
// One open cloud: its byte source, its container and how it is placed and
// drawn. Owned by the engine's registry; read under the registry lock.
//
// The settings (appearance, placement, mask) are written by the host's
// setters on any thread while the level-of-detail pass and the renderer
// read them on theirs: they sit behind a mutex of their own, and readers
// work from a copy taken once.
#include "api/RenderProperties.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace tarnix {

class PointCloudFile;
class QRN;

struct CloudSettings {
    RenderProperties properties;
    glm::dmat4 modelMatrix{1.0};
    glm::dvec3 scale{1.0, 1.0, 1.0};
    bool masked = false;

    // W = modelMatrix with its first three columns scaled by `scale`: the
    // map from cloud (file) coordinates to world coordinates.
    glm::dmat4 worldTransform() const;
};

class PointCloud {
public:
    PointCloud(std::shared_ptr<PointCloudFile> file, std::wstring path, int id, bool writable);
    virtual ~PointCloud();
    PointCloud(const PointCloud&) = delete;
    PointCloud& operator=(const PointCloud&) = delete;

    // A copy of the settings as they are now.
    CloudSettings settings() const
    {
        std::lock_guard<std::mutex> lock(settingsMutex_);
        return settings_;
    }
    // Changes the settings: change(CloudSettings&) runs under their mutex.
    template <class F>
    void changeSettings(F&& change)
    {
        std::lock_guard<std::mutex> lock(settingsMutex_);
        change(settings_);
    }
    glm::dmat4 worldTransform() const { return settings().worldTransform(); }

    std::shared_ptr<PointCloudFile> file;
    std::atomic<bool> enabled{true};
    int id;
    std::shared_ptr<QRN> container;
    std::wstring path;
    bool writable;
    std::atomic<bool> editsInMemoryNoted{false};  // said once that edits stay in memory

private:
    mutable std::mutex settingsMutex_;
    CloudSettings settings_;
};

} // namespace tarnix
