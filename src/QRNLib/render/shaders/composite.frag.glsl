#version 430
// Brings the offscreen scene into the host framebuffer: resolves the
// accumulated weights of smoothing and X-ray, adds lighting from normals
// derived from the depth image, and writes the scene's depth.

in vec2 uv;

uniform sampler2D rgb;
uniform sampler2D depth;
uniform float width;
uniform float height;
uniform float zNear;
uniform float zFar;
uniform int lightState;
uniform vec3 lightDir;
uniform int reproject;
uniform float strength;
uniform float whitePoint;

out vec4 fragColour;

float linearDepth(vec2 at)
{
    float d = texture(depth, at).r;
    return 2.0 * zNear / (zFar + zNear - d * (zFar - zNear));
}

// X-ray: accumulated negative fade-weighted colours to a tone-mapped,
// slightly saturated colour whose transparency grows with the weight.
vec4 resolveXray(vec4 c)
{
    c = -c;
    float t = 0.799 + strength / 5.0;
    vec3 k = c.rgb / c.a;
    float alpha = 1.0 - pow(t, c.a);
    float Y = dot(k, vec3(0.2126, 0.7152, 0.0722));
    const float knee = 0.9;
    const float soft = 0.24;  // mix(0.05, 1.0, 0.2)
    float Yt = min(Y, knee) + soft * log(1.0 + max(Y - knee, 0.0) / soft);
    Yt *= 1.0 + 0.32 * (1.0 - smoothstep(0.9, 1.0, Y));
    k = clamp(k * (Y > 1e-6 ? Yt / Y : 1.0), 0.0, 1.0);
    float L = dot(k, vec3(0.299, 0.587, 0.114));
    vec3 s = clamp(mix(vec3(L), k, 1.8), 0.0, 1.0);
    k = mix(vec3(L), s, 0.5);
    float flash = smoothstep(10.0, 10.0 + whitePoint * 1000.0, c.a);
    k = mix(k, vec3(1.0), flash);
    return vec4(k, alpha);
}

void main()
{
    float d = texture(depth, uv).r;
    if (d == 0.0 || d == 1.0) discard;  // background
    gl_FragDepth = d;

    vec4 c = texture(rgb, uv);
    if (c.a == 0.0) discard;  // depth without weight (sprite rims): nothing to resolve
    if (c.a < 0.0) {
        c = resolveXray(c);
    } else {
        c.rgb /= c.a;  // 1 for opaque points, the summed weights for smoothing
        c.a = 1.0;
    }

    if (lightState != 0) {
        vec2 px = vec2(1.0 / width, 1.0 / height);
        float centre = linearDepth(uv);
        float pp = linearDepth(uv + vec2(px.x, px.y));
        float mp = linearDepth(uv + vec2(-px.x, px.y));
        float pm = linearDepth(uv + vec2(px.x, -px.y));
        float mm = linearDepth(uv + vec2(-px.x, -px.y));
        int same = int(pp == centre) + int(mp == centre) + int(pm == centre) + int(mm == centre);
        if (same >= 2) {
            pp = centre;
            mp = centre;
            pm = centre;
            mm = centre;
        }
        // Central differences across the four diagonal neighbours, one per
        // screen axis.
        vec3 normal = vec3(0.5 * ((pp + pm) - (mp + mm)) / (2.0 / width),
                           0.5 * ((pp + mp) - (pm + mm)) / (2.0 / height), centre);
        float lambert = max(0.3, dot(normalize(normal), normalize(lightDir)) + 0.3);
        if (lightState == 2 && c.rgb == vec3(0.0))
            c.rgb = vec3(lambert);
        else
            c.rgb = (c.rgb + 2.0 * c.rgb * lambert) / 3.0;
    }
    fragColour = c;
}
