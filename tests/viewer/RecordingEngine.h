/*
 * Stands in for the engine in viewer tests: most overrides append their own name to calls and then
 * either copy their arguments into a record or return a preset answer field. A test sets answers
 * such as nextId, box, pickResult, loginResult, listing and urlBody before it drives a Viewer. It
 * then reads records such as loadedFiles, closed, setCameras and placements, or tallies calls by
 * name with count. getPointCount, getURLData, listCirrupaFiles and cacheEventCount return their
 * answers without adding a name to calls, so count never sees them.
 */
#pragma once
// An EngineCalls double that records what the viewer asks of the engine and
// answers from fields the test sets.
#include "core/EngineCalls.h"

#include <array>
#include <string>
#include <vector>

namespace viewertest {

struct SetCameraCall {
    std::array<double, 16> view, projection;
    int viewportPixels;
};

struct RenderCameraCall {
    std::array<int, 4> renderViewport, outputViewport;
    int lightState;
};

struct PickCall {
    std::array<int, 4> viewport;
    int x, y;
};

class RecordingEngine final : public viewer::EngineCalls {
public:
    // Answers.
    int nextId = 7;
    // getBoundingBox copies these six values whatever id it gets; they are all zero until a test
    // sets them.
    std::array<double, 6> box{0, 0, 0, 0, 0, 0};
    int64_t pointCount = 1234;
    // -1 means no point was found, and only another value makes findClosestPoint copy pickedPoint.
    int pickResult = -1;
    std::array<double, 3> pickedPoint{0, 0, 0};
    std::string urlBody;
    int loginResult = 0;
    std::wstring listing;

    // Records.
    std::vector<std::string> calls;  // names in order
    std::vector<SetCameraCall> setCameras;
    std::vector<RenderCameraCall> renderCameras;
    std::vector<PickCall> picks;
    std::vector<std::wstring> loadedFiles, loadedUrls;
    std::vector<int> closed;
    std::vector<int> propertyOpacity;
    std::vector<std::array<double, 16>> placements;
    // clipBoxes counts activations, while clipMode keeps only the last mode passed, or -1 before
    // any.
    int clipBoxes = 0;
    int clipMode = -1;
    // Keeps the capacity of the last getURLData call so a test can check the buffer size the
    // caller offers.
    int urlCapacity = 0;

    // Loads, closes, opacities, placements and clipMode survive this reset.
    void clear()
    {
        calls.clear();
        setCameras.clear();
        renderCameras.clear();
        picks.clear();
        clipBoxes = 0;
    }

    int initEngine() override { calls.push_back("initEngine"); return 1; }
    void shutdownEngine() override { calls.push_back("shutdownEngine"); }
    int loadPointCloudFile(const std::wstring& path) override
    {
        calls.push_back("loadPointCloudFile");
        loadedFiles.push_back(path);
        // Every path gets the same id, so setting nextId to -1 makes any load fail.
        return nextId;
    }
    int loadPointCloudURL(const std::wstring& url) override
    {
        calls.push_back("loadPointCloudURL");
        loadedUrls.push_back(url);
        return nextId;
    }
    void closePointCloud(int id) override { calls.push_back("closePointCloud"); closed.push_back(id); }
    int64_t getPointCount(int) override { return pointCount; }
    void getBoundingBox(int, double out[6]) override
    {
        calls.push_back("getBoundingBox");
        for (int i = 0; i < 6; ++i) out[i] = box[i];
    }
    void setPointCloudPosition(int, const double m[16]) override
    {
        calls.push_back("setPointCloudPosition");
        std::array<double, 16> a;
        for (int i = 0; i < 16; ++i) a[i] = m[i];
        placements.push_back(a);
    }
    // Only the view, projection and pixel count are kept; the other arguments are ignored.
    void setCamera(int, const double v[16], const double p[16], const double[3], double, int pixels, bool,
                   bool) override
    {
        calls.push_back("setCamera");
        SetCameraCall c;
        for (int i = 0; i < 16; ++i) {
            c.view[i] = v[i];
            c.projection[i] = p[i];
        }
        c.viewportPixels = pixels;
        setCameras.push_back(c);
    }
    void setRenderCamera(int, const double*, const double*, const int rv[4], const int ov[4], int light,
                         const float*, bool) override
    {
        calls.push_back("setRenderCamera");
        renderCameras.push_back({{rv[0], rv[1], rv[2], rv[3]}, {ov[0], ov[1], ov[2], ov[3]}, light});
    }
    void setPointCloudProperties(int, int, float, float, int, bool, float, float, float, float, float, int opacity,
                                 bool, bool, float, float, float, float, bool, float, float, float, float) override
    {
        calls.push_back("setPointCloudProperties");
        // Of all the property arguments only the opacity is recorded.
        propertyOpacity.push_back(opacity);
    }
    void activateClipBox(const double*, const float*, int mode) override
    {
        calls.push_back("activateClipBox");
        ++clipBoxes;
        clipMode = mode;
    }
    void render() override { calls.push_back("render"); }
    int findClosestPoint(const double*, const double*, const int vp[4], int x, int y, double result[4],
                         uint8_t*) override
    {
        calls.push_back("findClosestPoint");
        picks.push_back({{vp[0], vp[1], vp[2], vp[3]}, x, y});
        if (pickResult != -1)
            for (int i = 0; i < 3; ++i) result[i] = pickedPoint[i];
        return pickResult;
    }
    int getURLData(const std::string&, const std::string&, char* out, int capacity) override
    {
        urlCapacity = capacity;
        // n is the smaller of body length and capacity, so a 5010-byte body is cut to the
        // capacity; no terminator is added and n is returned.
        const int n = static_cast<int>(urlBody.size()) < capacity ? static_cast<int>(urlBody.size()) : capacity;
        for (int i = 0; i < n; ++i) out[i] = urlBody[i];
        return n;
    }
    int loginCirrupa(const std::wstring&, const std::wstring&, int) override
    {
        calls.push_back("loginCirrupa");
        return loginResult;
    }
    std::wstring listCirrupaFiles() override { return listing; }
    int64_t cacheEventCount() override { return 0; }

    int count(const std::string& name) const
    {
        int n = 0;
        // Counts exact name matches in calls, so methods that do not record their name always
        // count 0.
        for (const auto& c : calls) n += c == name;
        return n;
    }
};

} // namespace viewertest
