/*
 * Fills the class colour table and tests points against the colour and intensity match.
 * renderState() hands out one store, made on its first call.
 */
#include "render/RenderState.h"

#include <cstdlib>
#include <cstring>

namespace tarnix {

void Classifications::set(const uint8_t* bytes)
{
    std::memcpy(table, bytes, sizeof table);
    anyHidden = false;
    for (int i = 0; i < 256; ++i) {
        anyHidden = anyHidden || table[i][3] != 0;
        lasColours[i] = glm::vec4(table[i][0], table[i][1], table[i][2], table[i][3]) / 255.0f;
    }
}

bool Match::accepts(const uint8_t rgbi[4]) const
{
    if (matchColour)
        for (int c = 0; c < 3; ++c)
            if (static_cast<float>(std::abs(int(rgbi[c]) - int(reference[c]))) > colourTolerance) return false;
    if (matchIntensity && static_cast<float>(std::abs(int(rgbi[3]) - int(reference[3]))) > intensityTolerance)
        return false;
    return true;
}

RenderStateStore& renderState()
{
    static RenderStateStore store;
    return store;
}

} // namespace tarnix
