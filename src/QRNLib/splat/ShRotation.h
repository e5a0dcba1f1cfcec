#pragma once
// Rotates the view-dependent colour of a splat together with the splat.
// The coefficients follow the usual real spherical-harmonics basis of 3D
// Gaussian splatting (degree 1 to 3, with its signs). For a rotation R the
// rotated coefficients c' satisfy sum c'_k Y_k(d) = sum c_k Y_k(R^T d) for
// every direction d: looking along d in the new frame shows what R^T d
// showed before.
#include <glm/mat3x3.hpp>
#include <glm/vec3.hpp>

namespace tarnix {

constexpr int kShCoefficients = 15;  // per channel, degrees 1 to 3

// Y_k(d) for k = 0 .. 14 (degree 1 at 0-2, degree 2 at 3-7, degree 3 at 8-14)
// of a unit direction d.
void evaluateShBasis(const glm::dvec3& d, double out[kShCoefficients]);

class ShRotation {
public:
    explicit ShRotation(const glm::dmat3& rotation);
    // Rotates 45 floats in place: coefficient k of channel c at 3k + c.
    void apply(float* coefficients) const;

    // One block per degree: c'_j = sum_k block[j][k] c_k within the degree.
    double degree1[3][3];
    double degree2[5][5];
    double degree3[7][7];
};

} // namespace tarnix
