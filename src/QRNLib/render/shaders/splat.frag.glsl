#version 450
/*%%DEFINES%%*/
// The Gaussian fall-off of a splat's quad, behind the scene's own depth.
in vec4 vColour;
in vec3 vConic;
in vec2 vCentre;
in vec2 vScreenUv;
in vec4 vReprojected;

uniform sampler2D depthTexture;
uniform int reproject;

out vec4 fragColour;

void main()
{
    vec2 d = gl_FragCoord.xy - vCentre;
    float power = -0.5 * (vConic.x * d.x * d.x + vConic.z * d.y * d.y) - vConic.y * d.x * d.y;
    if (power < -5.809) discard;
    if (gl_FragCoord.z > texture(depthTexture, vScreenUv).r) discard;
    float a = vColour.a * exp(power);
    if (a < 0.003) discard;
    fragColour = vec4(vColour.rgb, a);
#ifdef REPROJECT
    // The depth under the host's own camera. Without reprojection the
    // fragment keeps its own depth, and a shader that writes none lets
    // software renderers take their faster path.
    gl_FragDepth = (vReprojected.z / vReprojected.w) * 0.5 + 0.5;
#endif
}
