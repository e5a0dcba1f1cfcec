// Placeholders for exports whose real implementations are being written
// elsewhere: each reports that it cannot do its work and returns its
// failure value, so that hosts link and behave as with no answer. This
// file goes away when the real exports land.
#include "TarnixEngine.h"
#include "platform/Log.h"

using tarnix::logFailure;

extern "C" {

TARNIX_API int findClosestPoint(const double*, const double*, const int*, int, int, double*, uint8_t*)
{
    return -1;
}

TARNIX_API int loadPointCloudURL(const wchar_t*)
{
    logFailure("loadPointCloudURL: remote sources are not available in this build");
    return -1;
}

TARNIX_API int getURLData(const char*, const char*, char*)
{
    return 0;
}

TARNIX_API int loginCirrupa(const wchar_t*, const wchar_t*, int)
{
    logFailure("loginCirrupa: the cloud service is not available in this build");
    return -1;
}

TARNIX_API const wchar_t* listCirrupaFiles(void)
{
    return L"";
}

} // extern "C"
