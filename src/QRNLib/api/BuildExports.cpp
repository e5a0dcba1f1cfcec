// Building QRN files: the thin exported layer over the engine's builder.
#include "TarnixEngine.h"

#include "api/Guard.h"
#include "build/QRNBuilder.h"
#include "platform/Text.h"

using tarnix::build::QRNBuilder;

extern "C" {

TARNIX_API int createQRN(const wchar_t* path, const double bounds[6], int64_t expectedPoints, unsigned mode)
{
    // A null path or null bounds returns 0 before the builder is reached; 0 is also the guard's
    // fallback.
    if (!path || !bounds) return 0;
    return tarnix::guarded(0, [&] {
        return QRNBuilder::instance().create(tarnix::platform::toUtf8(path), bounds, expectedPoints, mode);
    });
}

TARNIX_API int addPoints(const double* xyz, const uint8_t* attributes, const float* extended, int count)
{
    return tarnix::guarded(0, [&] { return QRNBuilder::instance().addPoints(xyz, attributes, extended, count); });
}

// The third argument is accepted and dropped; only the outlier radius and minimum spacing reach
// the builder.
TARNIX_API void indexQRN(double outlierRadius, double minSpacing, double)
{
    tarnix::guardedVoid([&] { QRNBuilder::instance().index(outlierRadius, minSpacing); });
}

TARNIX_API int64_t getQRNProgress(int which)
{
    // Progress and result are read from the builder without a guard, unlike the calls that start
    // or change a build.
    return QRNBuilder::instance().progress(which);
}

TARNIX_API void cancelQRN(void)
{
    tarnix::guardedVoid([] { QRNBuilder::instance().cancel(); });
}

TARNIX_API int getQRNResult(void)
{
    return QRNBuilder::instance().result();
}

} // extern "C"
