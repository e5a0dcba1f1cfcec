/*
 * Rotates the 15 per-channel spherical-harmonic coefficients of degrees 1 to 3 by building one
 * small matrix per degree. The constructor samples the rotated basis at a fixed set of directions
 * and multiplies by inverse sample matrices that a shared table works out once, on first use.
 * apply then multiplies each channel's coefficients by these blocks in place.
 */
#include "splat/ShRotation.h"

#include <glm/glm.hpp>

#include <array>
#include <cmath>

namespace tarnix {

// The outputs are grouped by degree in the order kDegreeStart relies on. The polynomials are not
// divided by the length of d, so a direction that is not unit length gives scaled values.
void evaluateShBasis(const glm::dvec3& d, double out[kShCoefficients])
{
    const double x = d.x, y = d.y, z = d.z;
    const double xx = x * x, yy = y * y, zz = z * z;
    const double c1 = 0.4886025119029199;
    out[0] = -c1 * y;
    out[1] = c1 * z;
    out[2] = -c1 * x;
    out[3] = 1.0925484305920792 * x * y;
    out[4] = -1.0925484305920792 * y * z;
    out[5] = 0.31539156525252005 * (2.0 * zz - xx - yy);
    out[6] = -1.0925484305920792 * x * z;
    out[7] = 0.5462742152960396 * (xx - yy);
    out[8] = -0.5900435899266435 * y * (3.0 * xx - yy);
    out[9] = 2.890611442640554 * x * y * z;
    out[10] = -0.4570457994644658 * y * (4.0 * zz - xx - yy);
    out[11] = 0.3731763325901154 * z * (2.0 * zz - 3.0 * xx - 3.0 * yy);
    out[12] = -0.4570457994644658 * x * (4.0 * zz - xx - yy);
    out[13] = 1.445305721320277 * z * (xx - yy);
    out[14] = -0.5900435899266435 * x * (xx - 3.0 * yy);
}

namespace {

// Offset of each degree's first coefficient within the 15: degree 1 at 0, degree 2 at 3, degree 3
// at 8. Entry 0 is never read.
constexpr int kDegreeStart[4] = {0, 0, 3, 8};

// Every degree's block is found the same way: sample the rotated basis at
// 2l+1 fixed directions and solve against the basis at those directions.
// The directions are spread so that the sample matrices are well
// conditioned; their inverses are computed once.
struct SampleSet {
    std::array<glm::dvec3, 7> directions;
    double inverse[4][7][7];  // per degree, (2l+1) x (2l+1) used

    SampleSet()
    {
        const double raw[7][3] = {{0.31, 0.82, 0.48},  {-0.73, 0.25, 0.64}, {0.12, -0.57, 0.81},
                                  {0.89, 0.14, -0.43}, {-0.35, -0.88, -0.3}, {0.55, -0.45, 0.7},
                                  {-0.2, 0.6, -0.77}};
        for (int i = 0; i < 7; ++i) directions[i] = glm::normalize(glm::dvec3(raw[i][0], raw[i][1], raw[i][2]));
        for (int l = 1; l <= 3; ++l) invertSamples(l);
    }

    // Builds [A | I] with A[i][j] = Y_(start+j)(d_i), one row per direction and one column per
    // basis function of degree l, and reduces it until the left half is the identity, leaving A
    // inverse in the right half. Only the first 2l+1 directions are used, so degree 1 uses three
    // and degree 3 uses all seven.
    void invertSamples(int l)
    {
        const int n = 2 * l + 1;
        double a[7][14] = {};
        for (int i = 0; i < n; ++i) {
            double basis[kShCoefficients];
            evaluateShBasis(directions[i], basis);
            for (int j = 0; j < n; ++j) a[i][j] = basis[kDegreeStart[l] + j];
            a[i][n + i] = 1.0;
        }
        // Gauss-Jordan elimination with partial pivoting.
        for (int col = 0; col < n; ++col) {
            int pivot = col;
            for (int r = col + 1; r < n; ++r)
                if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
            for (int c = 0; c < 2 * n; ++c) std::swap(a[col][c], a[pivot][c]);
            const double p = a[col][col];
            for (int c = 0; c < 2 * n; ++c) a[col][c] /= p;
            for (int r = 0; r < n; ++r) {
                if (r == col) continue;
                const double f = a[r][col];
                for (int c = 0; c < 2 * n; ++c) a[r][c] -= f * a[col][c];
            }
        }
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) inverse[l][i][j] = a[i][n + j];
    }
};

// A function-local static, built once on its first call with initialisation that C++ makes
// thread-safe, and shared by every ShRotation.
const SampleSet& samples()
{
    static const SampleSet set;
    return set;
}

// If Y_k(R^T d) = sum_j B[j][k] Y_j(d) within the degree, then sampling at the directions gives
// rotated = A B, so B = A^-1 rotated. B is the block, and c'_j = sum_k B[j][k] c_k. This holds
// because a rotation maps each degree's functions into combinations of the same degree.
template <int N>
void solveBlock(const glm::dmat3& rotation, int l, double (&block)[N][N])
{
    const SampleSet& s = samples();
    // For a rotation matrix the transpose is the inverse, so R^T d needs no general inversion.
    const glm::dmat3 inverseRotation = glm::transpose(rotation);
    double rotated[N][N];  // rotated[i][k] = Y_k(R^T d_i)
    for (int i = 0; i < N; ++i) {
        double basis[kShCoefficients];
        evaluateShBasis(inverseRotation * s.directions[i], basis);
        for (int k = 0; k < N; ++k) rotated[i][k] = basis[kDegreeStart[l] + k];
    }
    for (int j = 0; j < N; ++j)
        for (int k = 0; k < N; ++k) {
            double sum = 0;
            for (int i = 0; i < N; ++i) sum += s.inverse[l][j][i] * rotated[i][k];
            block[j][k] = sum;
        }
}

// Coefficients are interleaved as 3k + c, so each channel is gathered at stride 3 into a copy
// first. Writing in place without the copy would feed already rotated values into later rows.
template <int N>
void applyBlock(const double (&block)[N][N], int start, float* coefficients)
{
    for (int c = 0; c < 3; ++c) {
        double in[N];
        for (int k = 0; k < N; ++k) in[k] = coefficients[3 * (start + k) + c];
        for (int j = 0; j < N; ++j) {
            double sum = 0;
            for (int k = 0; k < N; ++k) sum += block[j][k] * in[k];
            coefficients[3 * (start + j) + c] = static_cast<float>(sum);
        }
    }
}

} // namespace

ShRotation::ShRotation(const glm::dmat3& rotation)
{
    solveBlock(rotation, 1, degree1);
    solveBlock(rotation, 2, degree2);
    solveBlock(rotation, 3, degree3);
}

void ShRotation::apply(float* coefficients) const
{
    applyBlock(degree1, kDegreeStart[1], coefficients);
    applyBlock(degree2, kDegreeStart[2], coefficients);
    applyBlock(degree3, kDegreeStart[3], coefficients);
}

} // namespace tarnix
