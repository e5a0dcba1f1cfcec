#pragma once
// The per-frame numbers the viewer derives from the camera and the cloud's
// box: the far distance, the projection, the clip-box planes, and the
// placement that moves a cloud's box centre to the origin.
#include <array>
#include <glm/glm.hpp>

namespace viewer {

inline constexpr double kNearDistance = 0.1;

// (|eye - centre| + 2 * (dx + dy + dz) / 3) * 10 for box extents d.
double farDistance(const glm::vec3& eye, const glm::vec3& centre, const double box[6]);
// 60 degrees across, the height following the aspect; column-major, only
// elements 0, 5, 10, 11 and 14 written.
std::array<double, 16> projectionMatrix(int width, int height, double nearDistance, double farDistance);
// Six planes (normal then a point on it) around centre +- halfSize.
std::array<double, 36> clipPlanes(const std::array<float, 3>& centre, const std::array<float, 3>& halfSize);
// 2 * (dx + dy + dz) / 3, or 10 for an empty box.
float fitSize(const double box[6]);
// The placement of a cloud: translation by minus the box centre; a centre
// more than 6,250 km out (geocentric coordinates) is also rotated so that
// its radial direction becomes +z. Column-major.
std::array<double, 16> cloudPlacement(const double box[6]);

} // namespace viewer
