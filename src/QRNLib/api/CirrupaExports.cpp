// The cloud service: login, account figures, listing, share and delete.
#include "TarnixEngine.h"

#include "api/Guard.h"
#include "platform/Text.h"
#include "remote/CirrupaSession.h"
#include "remote/CirrupaUpload.h"
#include "remote/S3Utils.h"

using namespace tarnix;
using remote::CirrupaSession;
using remote::CirrupaUpload;

extern "C" {

TARNIX_API int loginCirrupa(const wchar_t* user, const wchar_t* password, int clientIndex)
{
    // A null user or password returns -1 without contacting the service.
    if (!user || !password) return -1;
    return guarded(-1, [&] {
        return CirrupaSession::instance().login(platform::toUtf8(user), platform::toUtf8(password), clientIndex);
    });
}

TARNIX_API const wchar_t* listCirrupaFiles(void)
{
    // The returned pointer refers to this one static buffer. It stays valid until the next call
    // clears and refills it, and a failed listing leaves it empty.
    static std::wstring listing;
    listing.clear();
    guardedVoid([&] { listing = platform::toWide(CirrupaSession::instance().listFiles()); });
    return listing.c_str();
}

TARNIX_API int64_t getCirrupaStorage(void)
{
    // A failed query reads as 0, the same as an account that reports zero storage.
    return guarded<int64_t>(0, [] { return CirrupaSession::instance().accountMember("storage_used"); });
}

TARNIX_API int64_t getCirrupaStorageLimit(void)
{
    return guarded<int64_t>(0, [] { return CirrupaSession::instance().accountMember("storage_limit"); });
}

TARNIX_API int64_t getCirrupaTier(void)
{
    // Failures read as tier 0.
    return guarded<int64_t>(0, [] { return CirrupaSession::instance().tier(); });
}

TARNIX_API int64_t getCredits(void)
{
    return guarded<int64_t>(0, [] { return CirrupaSession::instance().accountMember("credits"); });
}

TARNIX_API void emailCirrupaLink(const wchar_t* file, const wchar_t* email, int duration)
{
    // Null arguments return without a request; the duration is passed on unchecked.
    if (!file || !email) return;
    guardedVoid([&] {
        CirrupaSession::instance().emailLink(platform::toUtf8(file), platform::toUtf8(email), duration);
    });
}

TARNIX_API int deleteCirrupaFile(const wchar_t* file)
{
    // A null name or a failed delete both return 0.
    if (!file) return 0;
    return guarded(0, [&] { return CirrupaSession::instance().deleteFile(platform::toUtf8(file)); });
}

TARNIX_API void resetCirrupaNetwork(void)
{
    guardedVoid([] {
        // The shared S3 pool is reset before the session's clients.
        remote::S3Utils::resetPool();
        CirrupaSession::instance().resetClients();
    });
}

TARNIX_API int uploadCirrupaFile(const wchar_t* path)
{
    if (!path) return 0;
    // The result of start is returned; a null path or a failure gives 0.
    return guarded(0, [&] { return CirrupaUpload::instance().start(platform::toUtf8(path)); });
}

TARNIX_API void abortCirrupaUpload(void)
{
    guardedVoid([] { CirrupaUpload::instance().abort(); });
}

TARNIX_API float getCirrupaUploadProgress(void)
{
    // A failure reads as 0.0f, the same as an upload that has not moved.
    return guarded(0.0f, [] { return CirrupaUpload::instance().progress(); });
}

} // extern "C"
