#pragma once
// Opening and closing clouds in the engine's registry.
#include <string>

namespace tarnix {

// Maps a local QRN file and registers it. Returns the cloud id or -1.
int openLocalCloud(const std::wstring& path);
// Drains the node pools, drops the cloud's node data and destroys it.
void closeCloud(int id);
// Closes every open cloud, oldest first.
void closeAllClouds();

} // namespace tarnix
