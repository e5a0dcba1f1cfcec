// Collision and distance queries through the C interface.
#include "TarnixEngine.h"

#include "api/Guard.h"
#include "edit/Proximity.h"

#include <algorithm>

using namespace tarnix;

namespace {

// Copies whole points only: count is the smaller of positions.size() / 3 and maxResults, so a
// trailing partial triple is dropped. For example, 10 doubles with maxResults 5 give 3 points and
// 9 doubles copied.
int copyOut(const std::vector<double>& positions, int maxResults, double* out)
{
    const size_t count = std::min(positions.size() / 3, static_cast<size_t>(maxResults));
    std::copy(positions.begin(), positions.begin() + static_cast<std::ptrdiff_t>(3 * count), out);
    return static_cast<int>(count);
}

} // namespace

extern "C" {

TARNIX_API int doPointCloudCollision(int cloudA, int cloudB, int maxResults, double* out)
{
    // A null buffer or a maxResults of zero or less returns 0 without running the query.
    if (!out || maxResults <= 0) return 0;
    // maxResults is passed to the query and also used again by copyOut, so out receives at most 3
    // * maxResults doubles.
    return guarded(0, [&] { return copyOut(cloudCollision(cloudA, cloudB, maxResults), maxResults, out); });
}

TARNIX_API int doMeshCollision(int cloudId, int maxResults, double* out, const double* triangles, int triangleCount,
                               const double matrix[16])
{
    if (!out || maxResults <= 0) return 0;
    return guarded(0, [&] {
        // Thrown errors are logged and the call reports 0 results.
        return copyOut(meshCollision(cloudId, maxResults, triangles, triangleCount, matrix), maxResults, out);
    });
}

TARNIX_API void classifyPointsByDistance(const double* triangles, int triangleCount, const double matrix[16],
                                         double distance)
{
    // The triangle pointer and count are passed on unchecked.
    guardedVoid([&] { classifyByDistance(triangles, triangleCount, matrix, distance); });
}

TARNIX_API void abortPointsByDistance(void)
{
    guardedVoid([] { abortDistanceClasses(); });
}

} // extern "C"
