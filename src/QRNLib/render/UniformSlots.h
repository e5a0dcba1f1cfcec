/*
 * Lists each program's uniform names once and expands each list twice. The first expansion makes
 * an enum of slots numbered from 0 in list order, closed by kCount. The second makes an array of
 * the same names as strings, in the same order. kNames[slot] is therefore the name to look up for
 * that slot, and kCount is the size of a location array. A new uniform needs only a new X(...)
 * entry.
 */
#pragma once
// The uniforms of the renderer's fixed programs, by slot: their locations
// are read once after linking and kept in arrays indexed by these slots.

namespace tarnix {

#define TARNIX_POINT_UNIFORMS(X)                                                                              \
    X(mvMatrix) X(viewMatrix) X(projectionMatrix) X(pointRatio) X(pointSize) X(smoothing) X(hideSelectedPoints) \
    X(rgb) X(red) X(green) X(blue) X(masterRed) X(masterGreen) X(masterBlue) X(masterAlpha) X(brightness)       \
    X(contrast) X(opacity) X(resolution) X(clipPlanes) X(clipColour) X(doClip) X(shader) X(repeat) X(hue)       \
    X(pointOnPlane) X(planeNormal) X(colour1) X(colour2) X(colour3) X(shadDist) X(offset) X(blend)             \
    X(lightState) X(useLasColours) X(lasColours) X(filtee) X(depth) X(width) X(height) X(near) X(far) X(scale)  \
    X(range) X(reproject) X(inverseSplatVP) X(solidWorksVP) X(isGaussianData)

#define TARNIX_COMPOSITE_UNIFORMS(X)                                                                          \
    X(rgb) X(depth) X(width) X(height) X(zNear) X(zFar) X(lightState) X(lightDir) X(reproject) X(strength)     \
    X(whitePoint)

// The trailing comma makes each expansion one list element, for the enum and for the string array
// alike.
#define TARNIX_SLOT(name) name,
#define TARNIX_NAME(name) #name,

namespace point_uniform {
// Example: mvMatrix is 0, viewMatrix 1, and kCount equals the number of names, because the
// enumerators count up from 0.
enum Slot : int { TARNIX_POINT_UNIFORMS(TARNIX_SLOT) kCount };
inline constexpr const char* kNames[] = {TARNIX_POINT_UNIFORMS(TARNIX_NAME)};
} // namespace point_uniform

namespace composite_uniform {
enum Slot : int { TARNIX_COMPOSITE_UNIFORMS(TARNIX_SLOT) kCount };
inline constexpr const char* kNames[] = {TARNIX_COMPOSITE_UNIFORMS(TARNIX_NAME)};
} // namespace composite_uniform

#undef TARNIX_SLOT
#undef TARNIX_NAME

} // namespace tarnix
