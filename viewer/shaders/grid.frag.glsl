#version 410 core
// Where the pixel's ray meets the grid plane y = 0: lines every 1 and every
// 10 scene units, about a pixel wide at any distance, the axes tinted, the
// whole fading out with depth.
in vec3 nearPoint;
in vec3 farPoint;
in mat4 fragProj;
in mat4 fragView;
in float near;
in float far;

out vec4 outColor;

vec4 gridLines(vec3 p, float k)
{
    vec2 c = p.xz * k;
    vec2 w = fwidth(c);
    vec2 g = abs(fract(c - 0.5) - 0.5) / w;
    float m = min(g.x, g.y);
    vec4 colour = vec4(0.2, 0.2, 0.2, 1.0 - min(m, 1.0));
    float wx = min(w.x, 1.0);
    float wz = min(w.y, 1.0);
    if (p.x > -0.1 * wx && p.x < 0.1 * wx) colour.b = 1.0;
    if (p.z > -0.1 * wz && p.z < 0.1 * wz) colour.r = 1.0;
    return colour;
}

void main()
{
    float t = -nearPoint.y / (farPoint.y - nearPoint.y);
    vec3 p = nearPoint + t * (farPoint - nearPoint);

    vec4 clip = fragProj * fragView * vec4(p - nearPoint, 1.0);
    gl_FragDepth = clip.z / clip.w;

    vec4 clipP = fragProj * fragView * vec4(p, 1.0);
    float d = (clipP.z / clipP.w) * 2.0 - 1.0;
    float linear = (2.0 * near * far) / (far + near - d * (far - near)) / far;
    float fading = max(0.0, 0.5 - linear);

    outColor = (gridLines(p, 10.0) + gridLines(p, 1.0)) * float(t > 0.0);
    outColor.a *= fading;
}
