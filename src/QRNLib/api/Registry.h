#pragma once
// Opening and closing clouds in the engine's registry.
#include <memory>
#include <string>

namespace tarnix {

class PointCloudFile;

// Maps a local QRN file and registers it. Returns the cloud id or -1.
int openLocalCloud(const std::wstring& path);
// Registers a cloud over an opened read-only source (a remote file) with
// `path` as its path. Returns the cloud id, or -1 when the container is not
// valid. The caller has checked that the engine is ready.
int registerCloud(std::shared_ptr<PointCloudFile> file, const std::wstring& path);
// Drains the node pools, drops the cloud's node data and destroys it.
void closeCloud(int id);
// Closes every open cloud, oldest first.
void closeAllClouds();

} // namespace tarnix
