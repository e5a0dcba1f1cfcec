/*
 * Turns a colour temperature into per-channel white-balance divisors and grades RGB colours in a
 * fixed order: contrast around a pivot, saturation about Rec. 709 luma, an optional hue rotation
 * through HSV, then white balance, lift, gain and offset, a per-channel power and an optional tone
 * curve. computeWhiteBalance fills white, which grade reads, so it must run again after
 * temperature changes.
 */
#include "edit/ColourGrader.h"

#include <algorithm>
#include <cmath>

namespace tarnix {

void ColourGrader::computeWhiteBalance()
{
    const double t = temperature;
    double r, g, b;
    // Up to 66 red stays full and green and blue rise logarithmically, blue being 0 below 19;
    // above 66 red and green fall as powers of t − 60 and blue stays full.
    if (t <= 66) {
        r = 1;
        g = (std::log(t) * 99.4708025861 - 161.1195681661) / 255;
        b = t < 19 ? 0 : (std::log(t - 10) * 138.5177312231 - 305.0447927307) / 255;
    } else {
        r = 1.292936186062745 * std::pow(t - 60, -0.1332047592);
        g = 1.129890860895294 * std::pow(t - 60, -0.0755148492);
        b = 1;
    }
    const double factors[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
        // A NaN factor, such as the log of a negative value, becomes 0; the floor of 1/255 keeps
        // the division in grade finite.
        const double f = std::isnan(factors[c]) ? 0.0 : std::clamp(factors[c], 0.0, 1.0);
        white[c] = std::max(f, 1.0 / 255.0);
    }
}

namespace {

double contrastAround(double x, double contrast, double p)
{
    const double g = std::clamp(contrast, 0.0, 1.0);
    // Below contrast 1 values are scaled towards the pivot; above it the exponent steepens the
    // curve: contrast 1.5, pivot 0.5, x = 0.75 gives e = 2 and 1 − (0.25 / 0.5)² × 0.5 = 0.875.
    const double e = 1.0 / std::clamp(2.0 - contrast, 0.0, 1.0);
    const double h = (x - p) * g + p;
    // A pivot of 1 or 0 would divide by zero, so those cases return the end value directly.
    if (h > p) return p < 1 ? 1 - std::pow((1 - h) / (1 - p), e) * (1 - p) : 1;
    return p > 0 ? std::pow(h / p, e) * p : 0;
}

void toHsv(const double c[3], double& h, double& s, double& v)
{
    const double hi = std::max({c[0], c[1], c[2]}), lo = std::min({c[0], c[1], c[2]});
    v = hi;
    s = hi > 0 ? (hi - lo) / hi : 0;
    const double d = hi - lo;
    if (d <= 0) {
        h = 0;
        return;
    }
    if (hi == c[0])
        h = (c[1] - c[2]) / d;
    else if (hi == c[1])
        h = 2 + (c[2] - c[0]) / d;
    else
        h = 4 + (c[0] - c[1]) / d;
    // Hue is kept as a fraction of a turn in [0, 1).
    h /= 6;
    if (h < 0) h += 1;
}

void fromHsv(double h, double s, double v, double c[3])
{
    const double sector = h * 6;
    // Hue 1 falls in sector 6 and wraps to 0; a negative sector is moved up by 6 below.
    const int i = static_cast<int>(std::floor(sector)) % 6;
    const double f = sector - std::floor(sector);
    const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (i < 0 ? i + 6 : i) {
    case 0: c[0] = v; c[1] = t; c[2] = p; break;
    case 1: c[0] = q; c[1] = v; c[2] = p; break;
    case 2: c[0] = p; c[1] = v; c[2] = t; break;
    case 3: c[0] = p; c[1] = q; c[2] = v; break;
    case 4: c[0] = t; c[1] = p; c[2] = v; break;
    default: c[0] = v; c[1] = p; c[2] = q; break;
    }
}

double frac(double x) { return x - std::floor(x); }

} // namespace

void ColourGrader::grade(const double in[3], double out[3]) const
{
    double c[3];
    for (int k = 0; k < 3; ++k) c[k] = contrastAround(in[k], contrast, pivot);
    const double y = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    for (double& x : c) x = (x - y) * saturation + y;
    if (hue != 0) {
        double h, s, v;
        toHsv(c, h, s, v);
        // hue / 6 is a fraction of a turn: hue 3 with h = 0.75 gives frac(0.5 + 0.75) = 0.25.
        fromHsv(frac(frac(hue / 6) + h), s, v, c);
    }
    for (int k = 0; k < 3; ++k) {
        // The channel is divided by its white factor, then lifted and gained; negative results are
        // clamped to 0 before the power.
        double v = std::max(c[k] / white[k] * (gain[k] + 1 - lift[k]) + lift[k] + offset[k], 0.0);
        // The exponent 1 − gamma never drops below 0.
        v = std::pow(v, std::max(1 - gamma[k], 0.0));
        if (toneMap) {
            double t = std::pow(v, 2.2);
            t = t * (2.51 * t + 0.03) / (t * (2.43 * t + 0.59) + 0.14);
            // The curve is applied after raising to 2.2, clamped to [0, 1] and returned with the
            // power 1/2.2.
            v = std::pow(std::clamp(t, 0.0, 1.0), 0.45454545454545453);
        }
        out[k] = v;
    }
}

} // namespace tarnix
