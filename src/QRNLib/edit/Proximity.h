#pragma once
// The collision and distance queries over the open clouds: which points of
// one cloud touch another cloud or lie near a mesh's corners (read from the
// packed copies the renderer draws), and classification of the stored
// points by their distance from a mesh's triangles.
#include <vector>

namespace tarnix {

// World positions (three doubles each) of the first cloud's points near
// the second cloud's, at most maxResults of them.
std::vector<double> cloudCollision(int cloudA, int cloudB, int maxResults);
// World positions of the cloud's points near the corners of the triangles
// (9 doubles each, through `matrix` into world coordinates).
std::vector<double> meshCollision(int cloudId, int maxResults, const double* triangles, int triangleCount,
                                  const double matrix[16]);

// Classifies the points within `distance` of each triangle's plane, inside
// the prism over it, by that distance; returns when every triangle was
// handled or abortDistanceClasses() was called.
void classifyByDistance(const double* triangles, int triangleCount, const double matrix[16], double distance);
void abortDistanceClasses();

} // namespace tarnix
