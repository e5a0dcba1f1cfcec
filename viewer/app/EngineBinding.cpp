/*
 * Adapts the EngineCalls interface to TarnixEngine's free exported functions. It turns
 * std::wstring and std::string arguments into character pointers, and a returned wide C string
 * into std::wstring. tarnixEngine hands out one function-local static TarnixBinding, so every
 * caller shares the same object. initEngine also registers a cache callback that does nothing but
 * count its calls in an atomic, and cacheEventCount reads that count back.
 */
#include "app/EngineBinding.h"

#include "TarnixEngine.h"

#include <atomic>

namespace viewer {
namespace {

// Written by the engine's callback and read by cacheEventCount. Relaxed ordering is enough because
// only the count itself is read, with no other data tied to it.
std::atomic<int64_t> cacheEvents{0};

// The callback's arguments are ignored; each call adds one.
void countCacheEvent(bool, uint64_t, const void*, uint32_t, double, double, double)
{
    cacheEvents.fetch_add(1, std::memory_order_relaxed);
}

class TarnixBinding final : public EngineCalls {
public:
    int initEngine() override
    {
        // The engine is initialised before the callback is registered, and the init result is
        // returned whatever its value.
        const int result = ::initEngine();
        ::registerCacheCallback(&countCacheEvent);
        return result;
    }
    int64_t cacheEventCount() override { return cacheEvents.load(std::memory_order_relaxed); }
    void shutdownEngine() override { ::shutdownEngine(); }
    int loadPointCloudFile(const std::wstring& path) override { return ::loadPointCloudFile(path.c_str()); }
    int loadPointCloudURL(const std::wstring& url) override { return ::loadPointCloudURL(url.c_str()); }
    void closePointCloud(int id) override { ::closePointCloud(id); }
    int64_t getPointCount(int id) override { return ::getPointCount(id); }
    void getBoundingBox(int id, double box[6]) override { ::getBoundingBox(id, box); }
    void setPointCloudPosition(int id, const double m[16]) override { ::setPointCloudPosition(id, m); }
    void setCamera(int window, const double v[16], const double p[16], const double eye[3], double ortho, int pixels,
                   bool wait, bool loadAll) override
    {
        ::setCamera(window, v, p, eye, ortho, pixels, wait, loadAll);
    }
    void setRenderCamera(int window, const double v[16], const double p[16], const int rv[4], const int ov[4],
                         int light, const float dir[3], bool reinit) override
    {
        ::setRenderCamera(window, v, p, rv, ov, light, dir, reinit);
    }
    void setPointCloudProperties(int id, int detail, float size, float ratio, int rgb, bool smoothing, float r, float g,
                                 float b, float brightness, float contrast, int opacity, bool las, bool exempt,
                                 float range, float strength, float white, float resolution, bool splat, float mr,
                                 float mg, float mb, float ma) override
    {
        ::setPointCloudProperties(id, detail, size, ratio, rgb, smoothing, r, g, b, brightness, contrast, opacity, las,
                                  exempt, range, strength, white, resolution, splat, mr, mg, mb, ma);
    }
    void activateClipBox(const double planes[36], const float colour[4], int mode) override
    {
        ::activateClipBox(planes, colour, mode);
    }
    void render() override { ::render(); }
    int findClosestPoint(const double v[16], const double p[16], const int vp[4], int x, int y, double result[4],
                         uint8_t attributes[5]) override
    {
        return ::findClosestPoint(v, p, vp, x, y, result, attributes);
    }
    int getURLData(const std::string& host, const std::string& path, char* out, int capacity) override
    {
        // The export takes no capacity: it writes into a buffer of the size
        // it is known to bound its copy to, and this keeps what fits.
        char body[kUrlDataBuffer] = {};
        const int n = ::getURLData(host.c_str(), path.c_str(), body);
        // A negative n keeps nothing; otherwise the result is the smaller of n and capacity. For
        // example, n = 80 with capacity 64 keeps 64 bytes.
        const int kept = n < 0 ? 0 : (n < capacity ? n : capacity);
        // The copy also stops at the end of the local buffer, so no more than kUrlDataBuffer bytes
        // are read from body.
        for (int i = 0; i < kept && i < kUrlDataBuffer; ++i) out[i] = body[i];
        return kept;
    }
    int loginCirrupa(const std::wstring& user, const std::wstring& password, int client) override
    {
        return ::loginCirrupa(user.c_str(), password.c_str(), client);
    }
    std::wstring listCirrupaFiles() override
    {
        const wchar_t* text = ::listCirrupaFiles();
        // A null list from the engine becomes an empty string instead of a string built from a
        // null pointer.
        return text ? std::wstring(text) : std::wstring();
    }

private:
    static constexpr int kUrlDataBuffer = 112;
};

} // namespace

EngineCalls& tarnixEngine()
{
    // Built once on first use and kept until program exit, so every EngineCalls reference points
    // at this one object.
    static TarnixBinding binding;
    return binding;
}

} // namespace viewer
