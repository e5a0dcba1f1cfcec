#pragma once
// The orbit camera: an eye circling a centre at a radius, by elevation and
// azimuth, or in first-person mode an eye that stays while the look
// direction turns. Update applies one frame of mouse, key and wheel input
// and returns the view matrix. The centre and eye may also be moved from
// the re-centring worker; every access takes the camera's mutex.
#include "core/CameraInput.h"

#include <glm/glm.hpp>
#include <mutex>

namespace viewer {

class OrbitCamera {
public:
    static constexpr float kPi = 3.1415927f;
    static constexpr float kRotateStep = -0.0035f;  // radians per pixel
    static constexpr float kPanStep = 0.0035f * 5.0f;

    OrbitCamera();

    glm::mat4 update(const CameraInput& input);
    // Wheel movement from the window's scroll callback.
    void scroll(double offsetY);
    // Fits the camera to a box of fit size g (radius g, limits 0.1 and 4g,
    // elevation 25 degrees, azimuth 125 degrees, centre at the origin).
    void fit(float fitSize);
    // Moves the centre by delta and places the eye (one animation step).
    void moveCentre(const glm::vec3& delta);

    void setFirstPerson(bool on);
    bool firstPerson() const;

    glm::vec3 centre() const;
    glm::vec3 eye() const;
    float radius() const;
    float elevation() const;
    float azimuth() const;
    float minDistance() const;
    float maxDistance() const;
    // For tests and restoring views: set the angles and radius, place the eye.
    void setOrbit(float elevation, float azimuth, float radius);

private:
    void placeEye();  // mutex held
    glm::mat4 viewMatrix() const;  // mutex held

    mutable std::mutex mutex_;
    glm::vec3 centre_{0.0f};
    glm::vec3 up_{0.0f, 0.0f, 1.0f};
    glm::vec3 eye_{0.0f};
    float minDistance_ = 0.0f;
    float maxDistance_ = 0.0f;
    float elevation_ = 0.0f;
    float azimuth_ = 1.570797f;
    float radius_ = 0.0f;
    float wheel_ = 0.0f;
    bool firstPerson_ = false;
    bool freshPress_ = true;
    double lastX_ = 0.0, lastY_ = 0.0;
    bool timed_ = false;
    double lastTime_ = 0.0;
};

} // namespace viewer
