// Edit exports: deleting and restoring points, classifying them and baking
// a colour grade, each written straight into the cloud's file.
#include "TarnixEngine.h"

#include "api/Guard.h"
#include "edit/ColourGrader.h"
#include "edit/EditCalls.h"

using namespace tarnix;

extern "C" {

TARNIX_API void deleteSelectedPoints(void)
{
    // Acts on the current selection; nothing is returned, so a failure inside the guard is not
    // reported to the host.
    guardedVoid([] { deleteSelected(); });
}

TARNIX_API void restorePointCloud(int cloudId)
{
    guardedVoid([&] { restoreCloud(cloudId); });
}

TARNIX_API void setLasValueOnSelectedPoints(int value)
{
    guardedVoid([&] { setClassOfSelected(value); });
}

TARNIX_API void bakeColours(int cloudId, double liftR, double liftG, double liftB, double gainR, double gainG,
                            double gainB, double offsetR, double offsetG, double offsetB, double gammaR,
                            double gammaG, double gammaB, double contrast, double pivot, double saturation,
                            double hue, double temperature, bool toneMap)
{
    // The grade is filled outside the guard, so only the bake itself is guarded.
    ColourGrader g;
    const double lift[3] = {liftR, liftG, liftB}, gain[3] = {gainR, gainG, gainB};
    const double offset[3] = {offsetR, offsetG, offsetB}, gamma[3] = {gammaR, gammaG, gammaB};
    // The R, G and B arguments of lift, gain, offset and gamma land in channels 0, 1 and 2.
    for (int c = 0; c < 3; ++c) {
        g.lift[c] = lift[c];
        g.gain[c] = gain[c];
        g.offset[c] = offset[c];
        g.gamma[c] = gamma[c];
    }
    g.contrast = contrast;
    g.pivot = pivot;
    g.saturation = saturation;
    g.hue = hue;
    g.temperature = temperature;
    g.toneMap = toneMap;
    // Nothing is returned, so the host cannot tell whether the bake reached the file.
    guardedVoid([&] { bakeCloudColours(cloudId, g); });
}

} // extern "C"
