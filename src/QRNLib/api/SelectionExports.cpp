// Selection exports: region and wholesale selection and reading it back.
#include "TarnixEngine.h"

#include "api/Guard.h"
#include "edit/SelectionCalls.h"

using namespace tarnix;

extern "C" {

TARNIX_API void selectPointsByVolume(const double* volume, int count, bool deselect, bool outside)
{
    // Each export here runs its work under guardedVoid or guarded, so an exception is logged
    // instead of crossing into the host. The volume pointer and count go on unchecked.
    guardedVoid([&] { selectByVolume(volume, count, deselect, outside); });
}

TARNIX_API void selectPointsByScreen(const double view[16], const double projection[16], const int viewport[4],
                                     const int* polygon, int vertexCount, bool deselect, bool outside)
{
    // The polygon is passed as vertexCount pairs of ints together with the camera and viewport
    // arrays.
    guardedVoid([&] { selectByScreen(view, projection, viewport, polygon, vertexCount, deselect, outside); });
}

TARNIX_API void selectAllPoints(void)
{
    guardedVoid([] { selectAllInClouds(); });
}

TARNIX_API void clearSelectedPoints(void)
{
    guardedVoid([] { clearAllSelections(); });
}

TARNIX_API void invertSelectedPoints(void)
{
    guardedVoid([] { invertAllSelections(); });
}

TARNIX_API int64_t getSelectedPointsCount(void)
{
    // A result of 0 can mean an empty selection or a logged exception.
    return guarded(int64_t{0}, [] { return static_cast<int64_t>(selectedPointCount()); });
}

TARNIX_API void getSelectedPoints(double* positions, uint8_t* attributes, float* extended, int64_t offset,
                                  int64_t count)
{
    // offset and count are forwarded unchecked; the caller sizes the buffers for count points.
    guardedVoid([&] { readSelectedPoints(positions, attributes, extended, offset, count); });
}

TARNIX_API int getNodeSelections(uint8_t* flags, int cloudId, int nodeIndex)
{
    // A thrown error gives 0 flags read.
    return guarded(0, [&] { return readNodeSelections(flags, cloudId, nodeIndex); });
}

TARNIX_API unsigned getWindowPointCount(unsigned window)
{
    // The same 0 stands for an empty window and for a failure.
    return guarded(0u, [&] { return windowPointCount(window); });
}

TARNIX_API void getWindowPoints(unsigned window, double* positions, uint8_t* attributes, uint64_t offset,
                                uint64_t count)
{
    // Unlike getSelectedPoints, offset and count are unsigned 64-bit values here.
    guardedVoid([&] { readWindowPoints(window, positions, attributes, offset, count); });
}

} // extern "C"
