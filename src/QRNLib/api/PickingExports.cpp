// The closest-point query through the C interface.
#include "TarnixEngine.h"

#include "api/Guard.h"
#include "edit/ClosestPoint.h"
#include "render/FrameRenderer.h"

using namespace tarnix;

extern "C" {

TARNIX_API int findClosestPoint(const double view[16], const double projection[16], const int viewport[4], int x,
                                int y, double result[4], uint8_t attributes[5])
{
    // Any null buffer, or a viewport with zero or negative width or height, returns -1 before the
    // renderer is asked.
    if (!view || !projection || !viewport || !result || !attributes || viewport[2] <= 0 || viewport[3] <= 0)
        return -1;
    return guarded(-1, [&] {
        // Nothing drawn near the cursor: no cloud is visited.
        if (!frameRenderer().drawnNear(x, viewport[3] - y)) return -1;
        const PickRay ray = pickRay(view, projection, viewport, x, y);
        PickBest best;
        // result[3] is read as an input: the caller's starting score for the search.
        best.score = result[3];
        const int id = closestPoint(ray, best);
        // When no point is found, result and attributes are left as the caller passed them.
        if (id < 0) return -1;
        std::copy(best.position, best.position + 3, result);
        result[3] = best.score;
        std::copy(best.attributes, best.attributes + 5, attributes);
        return id;
    });
}

} // extern "C"
