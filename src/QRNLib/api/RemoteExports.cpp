// Opening clouds over the network and fetching small texts.
#include "TarnixEngine.h"

#include "api/Guard.h"
#include "remote/RemoteCloud.h"

using namespace tarnix;

extern "C" {

TARNIX_API int loadPointCloudURL(const wchar_t* url)
{
    if (!url) return -1;
    return guarded(-1, [&] { return remote::openRemoteCloud(url); });
}

TARNIX_API int getURLData(const char* host, const char* path, char* out)
{
    if (!host || !path || !out) return 0;
    return guarded(0, [&] { return remote::fetchUrlData(host, path, out, remote::kUrlDataCapacity); });
}

} // extern "C"
