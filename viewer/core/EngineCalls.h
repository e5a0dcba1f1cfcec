#pragma once
// The engine functions the viewer uses, behind an interface so that the
// viewer's logic can be driven against a recording double in tests. The
// program binds it to the engine's exported C functions (EngineBinding).
#include <cstdint>
#include <string>

namespace viewer {

class EngineCalls {
public:
    virtual ~EngineCalls() = default;

    virtual int initEngine() = 0;
    virtual void shutdownEngine() = 0;
    virtual int loadPointCloudFile(const std::wstring& path) = 0;
    virtual int loadPointCloudURL(const std::wstring& url) = 0;
    virtual void closePointCloud(int id) = 0;
    virtual int64_t getPointCount(int id) = 0;
    virtual void getBoundingBox(int id, double box[6]) = 0;
    virtual void setPointCloudPosition(int id, const double matrix[16]) = 0;
    virtual void setCamera(int window, const double view[16], const double projection[16], const double eye[3],
                           double orthoFactor, int viewportPixels, bool wait, bool loadAll) = 0;
    virtual void setRenderCamera(int window, const double view[16], const double projection[16],
                                 const int renderViewport[4], const int outputViewport[4], int lightState,
                                 const float light[3], bool reinitialise) = 0;
    virtual void setPointCloudProperties(int id, int detailPercent, float pointSize, float pointRatio, int rgb,
                                         bool smoothing, float red, float green, float blue, float brightness,
                                         float contrast, int opacity, bool useLasColours, bool clipExempt,
                                         float range, float strength, float whitePoint, float resolution,
                                         bool splatMode, float masterRed, float masterGreen, float masterBlue,
                                         float masterAlpha) = 0;
    virtual void activateClipBox(const double planes[36], const float colour[4], int mode) = 0;
    virtual void render() = 0;
    virtual int findClosestPoint(const double view[16], const double projection[16], const int viewport[4], int x,
                                 int y, double result[4], uint8_t attributes[5]) = 0;
    // Fills at most `capacity` bytes of out with the body; returns its length.
    virtual int getURLData(const std::string& host, const std::string& path, char* out, int capacity) = 0;
    virtual int loginCirrupa(const std::wstring& user, const std::wstring& password, int client) = 0;
    virtual std::wstring listCirrupaFiles() = 0;
    // How many times nodes have entered or left the engine's cache since
    // initEngine: steady while the view is fully loaded.
    virtual int64_t cacheEventCount() = 0;
};

} // namespace viewer
