#pragma once
// A colour grade baked into stored colours: contrast around a pivot,
// saturation, hue rotation, per-channel levels with white balance from a
// colour temperature, and an optional filmic tone map.
namespace tarnix {

struct ColourGrader {
    double lift[3] = {0, 0, 0};
    double gain[3] = {0, 0, 0};
    double offset[3] = {0, 0, 0};
    double gamma[3] = {0, 0, 0};
    double contrast = 1;
    double pivot = 0.5;
    double saturation = 1;
    double hue = 0;
    double temperature = 66;  // hundreds of kelvin
    bool toneMap = false;
    double white[3] = {1, 1, 1};  // white-balance factors, from the temperature

    // The white-balance factors of `temperature`, each in [0, 1]. A factor
    // below 1/255 (blue below 1900 K is 0) is taken as 1/255, so no channel
    // is divided by zero: such a channel saturates wherever it is lit.
    void computeWhiteBalance();
    // Grades one colour, channels in [0, 1]; results are not clamped.
    void grade(const double in[3], double out[3]) const;
};

} // namespace tarnix
