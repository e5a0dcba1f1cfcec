#pragma once
// The filters a leaf's points pass when the leaf is compiled as a child:
// minimum spacing (a point closer than s to one already kept is dropped) and
// outlier removal (a point with fewer than 26 neighbours within r is
// dropped). Dropped points leave the build.
#include "build/PointList.h"

namespace tarnix::build {

// Removes points closer than `spacing` to a point kept before them, walking
// the points by increasing x. Does nothing for spacing <= 0.
void filterBySpacing(PointList& points, double spacing);

// Keeps the points that have at least 26 other points at a distance below
// `radius`. Does nothing for radius <= 0.
void filterOutliers(PointList& points, double radius);

} // namespace tarnix::build
