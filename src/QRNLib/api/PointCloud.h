#pragma once
// One open cloud: its byte source, its container and how it is placed and
// drawn. Owned by the engine's registry; read under the registry lock.
#include "api/RenderProperties.h"

#include <glm/mat4x4.hpp>

#include <memory>
#include <string>

namespace tarnix {

class PointCloudFile;
class QRN;

class PointCloud {
public:
    PointCloud(std::shared_ptr<PointCloudFile> file, std::wstring path, int id, bool writable);
    virtual ~PointCloud();
    PointCloud(const PointCloud&) = delete;
    PointCloud& operator=(const PointCloud&) = delete;

    // W = modelMatrix with its first three columns scaled by `scale`: the
    // map from cloud (file) coordinates to world coordinates.
    glm::dmat4 worldTransform() const;

    std::shared_ptr<PointCloudFile> file;
    bool enabled = true;
    bool masked = false;
    int id;
    std::shared_ptr<QRN> container;
    std::wstring path;
    RenderProperties properties;
    glm::dmat4 modelMatrix{1.0};
    glm::dvec3 scale{1.0, 1.0, 1.0};
    bool writable;
};

} // namespace tarnix
