/*
 * Sizes and checks the arrays of a GaussianCloud. resize derives each array's length from the
 * point count and degree, and consistent tests those same lengths. A cloud sized by resize
 * therefore passes when its count is non-negative and its degree is 0 to 3.
 */
#include "splat/SpzCloud.h"

#include <algorithm>

namespace tarnix::spz {

void GaussianCloud::resize(int count, int degree)
{
    numPoints = count;
    shDegree = degree;
    // A negative count sizes every array to zero but is still stored in numPoints, which
    // consistent then refuses.
    const size_t n = static_cast<size_t>(std::max(count, 0));
    positions.resize(3 * n);
    scales.resize(3 * n);
    rotations.resize(4 * n);
    alphas.resize(n);
    colors.resize(3 * n);
    sh.resize(3 * static_cast<size_t>(shCoefficientsForDegree(degree)) * n);
}

bool GaussianCloud::consistent(const char** failed) const
{
    const char* what = nullptr;
    const size_t n = static_cast<size_t>(std::max(numPoints, 0));
    if (numPoints < 0) what = "numPoints >= 0";
    else if (shDegree < 0 || shDegree > kMaxShDegree) what = "shDegree >= 0 && shDegree <= 3";
    else if (positions.size() != 3 * n) what = "positions.size() == numPoints * 3";
    else if (scales.size() != 3 * n) what = "scales.size() == numPoints * 3";
    else if (rotations.size() != 4 * n) what = "rotations.size() == numPoints * 4";
    else if (alphas.size() != n) what = "alphas.size() == numPoints";
    else if (colors.size() != 3 * n) what = "colors.size() == numPoints * 3";
    else if (sh.size() != 3 * static_cast<size_t>(shCoefficientsForDegree(shDegree)) * n)
        what = "sh.size() == numPoints * shDim * 3";
    if (failed) *failed = what;
    return what == nullptr;
}

} // namespace tarnix::spz
