/*
 * Keeps an orbit of angles, radius, centre and eye under one mutex. placeEye derives the eye from
 * the centre, or in first-person mode the centre from the eye, and each change to the angles,
 * radius or centre calls it afterwards. scroll only collects wheel movement into wheel_. update,
 * called once per frame, applies the drag, the keys and the collected wheel, clears wheel_, and
 * rebuilds the view matrix.
 */
#include "core/OrbitCamera.h"

#include <algorithm>
#include <cmath>

namespace viewer {

OrbitCamera::OrbitCamera()
{
    // The lock is taken because placeEye assumes the mutex is held.
    std::lock_guard lock(mutex_);
    placeEye();
}

void OrbitCamera::placeEye()
{
    // Spherical offset with z up: radius 10, elevation 0 and azimuth 0 give (10, 0, 0).
    const glm::vec3 offset = radius_ * glm::vec3(std::cos(elevation_) * std::cos(azimuth_),
                                                 std::cos(elevation_) * std::sin(azimuth_), std::sin(elevation_));
    if (firstPerson_)
        centre_ = eye_ - offset;
    else
        eye_ = centre_ + offset;
}

glm::mat4 OrbitCamera::viewMatrix() const
{
    const glm::vec3 f = glm::normalize(centre_ - eye_);
    // s is only defined while the look direction is not parallel to up_; the elevation clamp in
    // update ensures this.
    const glm::vec3 s = glm::normalize(glm::cross(f, up_));
    const glm::vec3 u = glm::cross(s, f);
    glm::mat4 m(1.0f);
    m[0][0] = s.x; m[1][0] = s.y; m[2][0] = s.z;
    m[0][1] = u.x; m[1][1] = u.y; m[2][1] = u.z;
    m[0][2] = -f.x; m[1][2] = -f.y; m[2][2] = -f.z;
    m[3][0] = -glm::dot(s, eye_);
    m[3][1] = -glm::dot(u, eye_);
    m[3][2] = glm::dot(f, eye_);
    return m;
}

glm::mat4 OrbitCamera::update(const CameraInput& in)
{
    std::lock_guard lock(mutex_);
    // On the first call lastTime_ is set to now, so dt is zero and the keys do not jump.
    if (!timed_) {
        timed_ = true;
        lastTime_ = in.time;
    }
    const double dt = in.time - lastTime_;

    if (in.left || in.right || in.middle) {
        // The first frame of a press only records the cursor, so the drag does not start from a
        // stale lastX_ and lastY_.
        if (freshPress_) {
            freshPress_ = false;
        } else if (in.left) {
            azimuth_ += static_cast<float>(in.x - lastX_) * kRotateStep;
            const float limit = 2.0f * kPi - 0.001f;
            if (azimuth_ > limit) azimuth_ = limit - azimuth_;
            if (azimuth_ < -limit) azimuth_ = -limit - azimuth_;
            placeEye();
            // Stopping just short of plus or minus 90 degrees keeps the look direction off up_.
            const float maxElevation = kPi / 2.0f - 0.001f;
            elevation_ = std::clamp(elevation_ + static_cast<float>(in.y - lastY_) * -kRotateStep, -maxElevation,
                                    maxElevation);
            placeEye();
        } else if (in.right) {
            const glm::vec3 f = glm::normalize(centre_ - eye_);
            const glm::vec3 s = glm::normalize(glm::cross(f, up_));
            // Panning moves the centre and the eye by the same offset, so the radius and angles
            // stay the same.
            const float a = static_cast<float>(in.x - lastX_) * -kPanStep;
            const float b = static_cast<float>(in.y - lastY_) * kPanStep;
            centre_ += s * a;
            eye_ += s * a;
            centre_ += up_ * b;
            eye_ += up_ * b;
        }
        lastX_ = in.x;
        lastY_ = in.y;
    } else {
        freshPress_ = true;
    }

    // Keys move the camera in every mode, three units a second (five times
    // that with Shift), along the look direction and sideways.
    const float speed = 3.0f * (in.leftShift ? 5.0f : 1.0f) * static_cast<float>(dt);
    const glm::vec3 f = glm::normalize(centre_ - eye_);
    // up cross f points to the viewer's left: looking along +x with z up, it gives +y.
    const glm::vec3 l = glm::cross(up_, f);
    glm::vec3 move(0.0f);
    if (in.w) move += f * speed;
    if (in.s) move -= f * speed;
    if (in.d) move -= l * speed;
    if (in.a) move += l * speed;
    // A NaN from normalising a zero look vector, or an infinite dt, would poison the position;
    // such a move is dropped.
    if (std::isfinite(move.x + move.y + move.z)) {
        centre_ += move;
        eye_ += move;
    }

    if (!firstPerson_) {
        radius_ -= wheel_;
        if (radius_ < minDistance_) {
            radius_ = minDistance_;
            // When zooming in past the minimum, the centre is pushed forward so that further
            // scrolling keeps travelling rather than stopping.
            if (wheel_ != 0.0f) {
                const glm::vec3 ahead = centre_ - eye_;
                if (glm::length(ahead) > 0.0f) centre_ += glm::normalize(ahead) * minDistance_;
            }
        } else if (radius_ > maxDistance_) {
            radius_ = maxDistance_;
        }
        placeEye();
    } else {
        // In first-person mode the wheel lifts along world z by a tenth of its amount.
        const glm::vec3 lift(0.0f, 0.0f, 0.1f * wheel_);
        centre_ += lift;
        eye_ += lift;
    }

    lastTime_ = in.time;
    // Cleared so that each scroll is applied only once.
    wheel_ = 0.0f;
    return viewMatrix();
}

void OrbitCamera::scroll(double offsetY)
{
    std::lock_guard lock(mutex_);
    float y = static_cast<float>(offsetY);
    // In orbit mode the step scales with the radius: at radius 50, one notch adds 5 / 1.5, about
    // 3.33, to wheel_.
    if (!firstPerson_) y *= std::max(radius_ / 10.0f, 0.1f);
    wheel_ += y / 1.5f;
}

void OrbitCamera::fit(float g)
{
    std::lock_guard lock(mutex_);
    radius_ = g;
    centre_ = glm::vec3(0.0f);
    up_ = glm::vec3(0.0f, 0.0f, 1.0f);
    maxDistance_ = 4.0f * g;
    minDistance_ = 0.1f;
    elevation_ = 0.43633249f;
    azimuth_ = 2.1816626f;
    placeEye();
}

void OrbitCamera::moveCentre(const glm::vec3& delta)
{
    std::lock_guard lock(mutex_);
    centre_ += delta;
    placeEye();
}

void OrbitCamera::setFirstPerson(bool on)
{
    std::lock_guard lock(mutex_);
    firstPerson_ = on;
}

bool OrbitCamera::firstPerson() const { std::lock_guard lock(mutex_); return firstPerson_; }
glm::vec3 OrbitCamera::centre() const { std::lock_guard lock(mutex_); return centre_; }
glm::vec3 OrbitCamera::eye() const { std::lock_guard lock(mutex_); return eye_; }
float OrbitCamera::radius() const { std::lock_guard lock(mutex_); return radius_; }
float OrbitCamera::elevation() const { std::lock_guard lock(mutex_); return elevation_; }
float OrbitCamera::azimuth() const { std::lock_guard lock(mutex_); return azimuth_; }
float OrbitCamera::minDistance() const { std::lock_guard lock(mutex_); return minDistance_; }
float OrbitCamera::maxDistance() const { std::lock_guard lock(mutex_); return maxDistance_; }

void OrbitCamera::setOrbit(float elevation, float azimuth, float radius)
{
    std::lock_guard lock(mutex_);
    elevation_ = elevation;
    azimuth_ = azimuth;
    radius_ = radius;
    placeEye();
}

} // namespace viewer
