/*
 * Builds each cloud's container over its byte source and derives the cloud-to-world map from the
 * placement settings.
 */
#include "api/PointCloud.h"

#include "format/PointCloudFile.h"
#include "format/QRN.h"

#include "platform/Log.h"

namespace tarnix {

PointCloud::PointCloud(std::shared_ptr<PointCloudFile> source, std::wstring sourcePath, int cloudId, bool canWrite)
    : file(std::move(source)), id(cloudId), path(std::move(sourcePath)), writable(canWrite)
{
    // The container is given the same shared file that the cloud holds.
    container = std::make_shared<QRN>(file);
}

PointCloud::~PointCloud()
{
    logLine("In pointcloud destructor...\n%ld\n", static_cast<long>(container.use_count()));
}

glm::dmat4 CloudSettings::worldTransform() const
{
    glm::dmat4 w = modelMatrix;
    // Scaling columns 0 to 2 gives modelMatrix times diag(scale, 1), so the scale applies before
    // the model matrix and column 3, the translation, stays unscaled.
    w[0] *= scale.x;
    w[1] *= scale.y;
    w[2] *= scale.z;
    return w;
}

} // namespace tarnix
