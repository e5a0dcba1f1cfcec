#version 430
// Round point sprites. The opaque and depth passes write the colour with
// alpha 1; the blend pass (compiled with BLEND_PASS) accumulates weighted
// colours near the front surface (smoothing) or negative fade-weighted
// colours (X-ray). With REPROJECT each fragment takes the depth it has
// under the host's camera. The variants are separate programs because a
// block that a uniform switches off still costs its full price on software
// renderers.

in vec4 ocolor;
flat in float hidden;  // hidden points never reach the rasteriser: they are moved out of view
in float vDepth;

uniform int filtee;
uniform sampler2D depth;
uniform float width;
uniform float height;
uniform float near;
uniform float far;
uniform float scale;
uniform float range;
uniform int opacity;
uniform int smoothing;
uniform int reproject;
uniform mat4 inverseSplatVP;
uniform mat4 solidWorksVP;

out vec4 fragColour;

float linearise(float z)
{
    return 2.0 * near / (far + near - z * (far - near));
}

void main()
{
    vec2 uv = gl_FragCoord.xy / vec2(width, height);
    float fragDepth = gl_FragCoord.z;
#ifdef REPROJECT
    if (reproject > 0) {
        vec4 ndc = vec4(2.0 * uv - 1.0, 2.0 * fragDepth - 1.0, 1.0);
        vec4 world = inverseSplatVP * ndc;
        world /= world.w;
        vec4 host = solidWorksVP * world;
        fragDepth = (host.z / host.w) * 0.5 + 0.5;
    }
    gl_FragDepth = fragDepth;
#endif

    vec2 fromCentre = gl_PointCoord - vec2(0.5);
    if (dot(fromCentre, fromCentre) > 0.25) discard;  // round sprites
    vec4 colour = vec4(ocolor.rgb, 1.0);

#ifdef BLEND_PASS
    if (filtee == 1) {
        float l = length(fromCentre);
        float d = linearise(texture(depth, uv).r) * (far - near) / scale;
        float d2 = linearise(fragDepth) * (far - near) / scale;
        if (opacity > 0) {
            float fade = clamp(1.0 - vDepth / range, 0.0, 1.0);
            fade = max(fade * fade, 0.001);
            fade *= 1.0 - smoothstep(0.6, 1.0, l / 0.5);
            fragColour = -vec4(colour.rgb * fade, fade);
            return;
        }
        if (smoothing != 0) {
            d += 0.1;
            if (d2 > d) discard;
            float weight = (d - d2) * 10.0 + (1.0 - l / 0.5);
            fragColour = colour * weight;
            return;
        }
    }
#endif
    fragColour = colour;
}
