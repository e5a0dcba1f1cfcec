// Rendering exports: the render camera, reprojection, each cloud's
// appearance and placement, the per-frame clip box and plane colouring, the
// class table, the selection's match and paint records, the frame itself
// and screenshots.
#include "TarnixEngine.h"

#include "api/Engine.h"
#include "api/Guard.h"
#include "render/ClipBox.h"
#include "render/FrameRenderer.h"
#include "render/RenderState.h"
#include "render/Screenshot.h"

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cstring>
#include <shared_mutex>

using namespace tarnix;

namespace {

// Runs `change` on the cloud with `id` under the registry lock held shared;
// nothing when no open cloud has the id.
template <class F>
void withCloud(int id, F&& change)
{
    Engine& e = engine();
    // A shared lock is enough here because the settings have their own mutex; the lock only keeps
    // the cloud from being erased while change runs.
    std::shared_lock<platform::RwLock> lock(e.registryLock);
    if (PointCloud* cloud = e.find(id)) change(*cloud);
}

glm::vec3 toVec3(const float* v)
{
    // A null colour pointer gives black (0, 0, 0).
    return v ? glm::vec3(v[0], v[1], v[2]) : glm::vec3(0.0f);
}

} // namespace

extern "C" {

TARNIX_API void setRenderCamera(int window, const double* view, const double* projection, const int* renderViewport,
                                const int* outputViewport, int lightState, const float* lightVector, bool reinitialise)
{
    // Calls made before the engine is ready, or with any null matrix or viewport, are dropped.
    if (!engine().engineReady.load() || !view || !projection || !renderViewport || !outputViewport) return;
    RenderCamera camera;
    camera.window = window;
    camera.view = glm::make_mat4(view);
    camera.projection = glm::make_mat4(projection);
    std::copy(renderViewport, renderViewport + 4, camera.renderViewport);
    std::copy(outputViewport, outputViewport + 4, camera.outputViewport);
    camera.lightState = lightState;
    // Without a light vector, camera.lightVector keeps the value RenderCamera was built with.
    if (lightVector) camera.lightVector = glm::vec3(lightVector[0], lightVector[1], lightVector[2]);
    camera.reinitialise = reinitialise;
    // The whole camera is replaced in one update, and cameraSet records that a camera has been
    // given.
    renderState().update([&](RenderState& s) {
        // A rebuild asked for and not yet done is not lost by a newer camera.
        camera.reinitialise = camera.reinitialise || s.camera.reinitialise;
        s.camera = camera;
        s.cameraSet = true;
    });
}

TARNIX_API void setSolidWorksProjectionMatrix(const double* view, const double* projection)
{
    if (!engine().engineReady.load() || !view || !projection) return;
    // The host's view-projection is projection * view, built in doubles before the state is
    // locked.
    const glm::dmat4 hostVP = glm::make_mat4(projection) * glm::make_mat4(view);
    renderState().update([&](RenderState& s) {
        s.reprojection.on = true;
        // The inverse comes from the render camera stored when this runs, so setRenderCamera must
        // come first for it to match the current view. Both matrices are narrowed to float.
        s.reprojection.inverseSplatVP = glm::mat4(glm::inverse(s.camera.projection * s.camera.view));
        s.reprojection.solidWorksVP = glm::mat4(hostVP);
    });
}

TARNIX_API void setPointCloudProperties(int cloudId, int detailPercent, float pointSize, float pointRatio, int rgb,
                                        bool smoothing, float red, float green, float blue, float brightness,
                                        float contrast, int opacity, bool useLasColours, bool clipExempt, float range,
                                        float strength, float whitePoint, float resolution, bool splatMode,
                                        float masterRed, float masterGreen, float masterBlue, float masterAlpha)
{
    // All these fields change under one settings lock, so a reader's copy sees either every new
    // value or none. hideSelectedPoints and loadAll are not touched here.
    withCloud(cloudId, [&](PointCloud& cloud) { cloud.changeSettings([&](CloudSettings& s) {
        RenderProperties& p = s.properties;
        p.detailPercent = detailPercent;
        p.pointSize = pointSize;
        p.pointRatio = pointRatio;
        p.rgb = rgb;
        p.smoothing = smoothing;
        p.red = red;
        p.green = green;
        p.blue = blue;
        p.brightness = brightness;
        p.contrast = contrast;
        p.opacity = opacity;
        p.useLasColours = useLasColours;
        p.clipExempt = clipExempt;
        p.range = range;
        p.strength = strength;
        p.whitePoint = whitePoint;
        p.resolution = resolution;
        p.splatMode = splatMode;
        p.masterRed = masterRed;
        p.masterGreen = masterGreen;
        p.masterBlue = masterBlue;
        p.masterAlpha = masterAlpha;
    }); });
}

TARNIX_API void setPointCloudPosition(int cloudId, const double* matrix)
{
    if (!matrix) return;
    // make_mat4 reads the 16 doubles in column-major order.
    const glm::dmat4 model = glm::make_mat4(matrix);
    withCloud(cloudId, [&](PointCloud& cloud) { cloud.changeSettings([&](CloudSettings& s) { s.modelMatrix = model; }); });
}

TARNIX_API void setScale(int cloudId, double scale)
{
    // The single value becomes the same scale on all three axes.
    withCloud(cloudId, [&](PointCloud& cloud) { cloud.changeSettings([&](CloudSettings& s) { s.scale = glm::dvec3(scale); }); });
}

TARNIX_API void setHideSelectedPoints(int cloudId, int hide)
{
    withCloud(cloudId, [&](PointCloud& cloud) {
        // Only the low byte is tested: 0x100 gives false, and 0x101 gives true.
        cloud.changeSettings([&](CloudSettings& s) { s.properties.hideSelectedPoints = (hide & 0xFF) != 0; });
    });
}

TARNIX_API void setMask(int cloudId, int mask)
{
    // Like setHideSelectedPoints, only the low byte of mask decides.
    withCloud(cloudId, [&](PointCloud& cloud) { cloud.changeSettings([&](CloudSettings& s) { s.masked = (mask & 0xFF) != 0; }); });
}

TARNIX_API void activateClipBox(const double* planes, const float* colour, int mode)
{
    if (!planes || !colour) return;
    // Both pointers are handed on as given; their lengths are not checked here.
    clipBox().activate(planes, colour, mode);
}

TARNIX_API void activateShader(const double* planeNormal, const double* pointOnPlane, float blend, float offset,
                               float shadDist, int repeat, bool hue, const float* colour1, const float* colour2,
                               const float* colour3)
{
    if (!planeNormal || !pointOnPlane) return;
    PlaneShaderSettings plane;
    // The normal gets w = 0, so it is a direction, and the point gets w = 1, so it is a position.
    plane.planeNormal = glm::vec4(glm::vec3(glm::make_vec3(planeNormal)), 0.0f);
    plane.pointOnPlane = glm::vec4(glm::vec3(glm::make_vec3(pointOnPlane)), 1.0f);
    plane.blend = blend;
    plane.offset = offset;
    plane.shadDist = shadDist;
    plane.repeat = repeat;
    plane.hue = hue;
    plane.colour1 = toVec3(colour1);
    plane.colour2 = toVec3(colour2);
    plane.colour3 = toVec3(colour3);
    // Each call replaces the whole plane setting and marks it active.
    plane.active = true;
    renderState().update([&](RenderState& s) { s.plane = plane; });
}

TARNIX_API void setLasClassifications(const unsigned char* table)
{
    if (!table) return;
    renderState().update([&](RenderState& s) { s.classes.set(table); });
}

TARNIX_API void activateMatch(bool matchColour, bool matchIntensity, const unsigned char* reference,
                              float colourTolerance, float intensityTolerance)
{
    renderState().update([&](RenderState& s) {
        s.match.matchColour = matchColour;
        s.match.matchIntensity = matchIntensity;
        // With both matches off, the earlier tolerances and reference are left as they were.
        if (!matchColour && !matchIntensity) return;
        // Tolerances are stored five times larger: 0.2 becomes 1.0.
        s.match.colourTolerance = colourTolerance * 5.0f;
        s.match.intensityTolerance = intensityTolerance * 5.0f;
        // Exactly sizeof s.match.reference bytes are read from the caller's buffer.
        if (reference) std::memcpy(s.match.reference, reference, sizeof s.match.reference);
    });
}

TARNIX_API void activateColourProcess(const unsigned char* tint, int density, int blend)
{
    renderState().update([&](RenderState& s) {
        // Mode 0 is colour painting. A null tint keeps the previous tint, while density and blend
        // are always replaced.
        s.editor.mode = 0;
        if (tint) std::memcpy(s.editor.tint, tint, sizeof s.editor.tint);
        s.editor.density = density;
        s.editor.blend = blend;
        s.editor.armed = true;
    });
}

TARNIX_API void activateLuminanceProcess(int value, bool brightness)
{
    renderState().update([&](RenderState& s) {
        // Mode 1 is brightness and mode 2 the other luminance process. amount uses integer halving
        // toward zero: 7 gives 3, and -7 gives -3.
        s.editor.mode = brightness ? 1 : 2;
        s.editor.amount = value / 2;
        // Both process setters arm the editor; neither disarms it.
        s.editor.armed = true;
    });
}

TARNIX_API void render(void)
{
    // An exception from the frame is logged, and the call returns normally.
    guardedVoid([] { frameRenderer().render(); });
}

TARNIX_API void savePPMImage(const wchar_t* path)
{
    // The path pointer is passed to the screenshot request as given.
    guardedVoid([&] { screenshot().request(path); });
}

} // extern "C"
