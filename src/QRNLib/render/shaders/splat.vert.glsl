#version 450
/*%%DEFINES%%*/
// One screen-space quad per sorted splat, sized to three standard
// deviations of its projected covariance.
/*%%COMMON%%*/
layout(std430, binding = 2) readonly buffer Keys { uvec4 keys[]; };
layout(location = 0) in vec2 quadPos;
layout(location = 10) in uint gVertexIdx;
layout(location = 11) in uint gPCIdx;

uniform mat4 projMat;
uniform vec4 viewport;
uniform vec4 projParams;
uniform int reproject;
uniform mat4 inverseSplatVP;
uniform mat4 solidWorksVP;

out vec4 vColour;
out vec3 vConic;
out vec2 vCentre;
out vec2 vScreenUv;
out vec4 vReprojected;

void cull()
{
    vColour = vec4(0.0);
    vConic = vec3(0.0);
    vCentre = vec2(0.0);
    vScreenUv = vec2(0.0);
    vReprojected = vec4(0.0, 0.0, 0.0, 1.0);
    gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
}

vec3 hueColour(float h)
{
    float x = fract(h) * 6.0;
    float f = fract(x);
    int sector = int(floor(x)) % 6;
    if (sector == 0) return vec3(1.0, f, 0.0);
    if (sector == 1) return vec3(1.0 - f, 1.0, 0.0);
    if (sector == 2) return vec3(0.0, 1.0, f);
    if (sector == 3) return vec3(0.0, 1.0 - f, 1.0);
    if (sector == 4) return vec3(f, 0.0, 1.0);
    return vec3(1.0, 0.0, 1.0 - f);
}

void main()
{
    uint v = gVertexIdx;
    uint j = gPCIdx;
    ShaderPageData page = pages[v >> 10u];
    uint slot = v & 1023u;
    if (slot >= page.validPoints) { cull(); return; }
    uint base = recordBase(page, slot);
    vec3 p = recordPosition(page, base);
    vec2 h0 = unpackHalf2x16(gaussians[base + 2u]);
    vec2 h1 = unpackHalf2x16(gaussians[base + 3u]);
    vec2 h2 = unpackHalf2x16(gaussians[base + 4u]);
    mat3 V = mat3(h0.x, h1.y, h2.x,
                  h1.y, h0.y, h2.y,
                  h2.x, h2.y, h1.x);
    vec4 rgba = unpackUnorm4x8(gaussians[base + 5u]);
    if (rgba.a < 0.0039) { cull(); return; }
    bool selected = (gaussians[base + 11u] >> 24u) == 1u;
    if (selected && properties[2u * j + 1u].z > 0.5) { cull(); return; }

    vec4 clipInfo = clipProperties[8u * j];
    bool clipping = clipInfo.x > 0.0;
    int clipMode = int(clipInfo.y + 0.5);
    bool inside = true;
    float nearest = 1e30;
    if (clipping) {
        for (uint i = 0u; i < 6u; ++i) {
            float distance = dot(vec4(p, 1.0), clipProperties[8u * j + 2u + i]);
            inside = inside && distance > 0.0;
            nearest = min(nearest, abs(distance));
        }
        if (!inside && (clipMode == 1 || clipMode == 3)) { cull(); return; }
    }

    mat4 mv = modelViewList[j];
    vec4 e = mv * vec4(p, 1.0);
    float nearLimit = projParams.y > 0.0 ? projParams.y : 0.1;
    if (-e.z < nearLimit) { cull(); return; }
    vec4 s = projMat * e;
    vec2 ndc = s.xy / s.w;
    if (abs(ndc.x) > 2.5 || abs(ndc.y) > 2.5) { cull(); return; }

    float fx = projMat[0][0] * viewport.z * 0.5;
    float fy = projMat[1][1] * viewport.w * 0.5;
    vec4 J;
    if (abs(projMat[3][3] - 1.0) < 0.1) {
        J = vec4(fx, fy, 0.0, 0.0);
    } else {
        float t = 1.0 / e.z;
        J = vec4(-fx * t, -fy * t, fx * e.x * t * t, fy * e.y * t * t);
    }
    // Rows of the 3x3 part of the model-view.
    mat3 m3 = mat3(mv);
    vec3 r0 = vec3(m3[0][0], m3[1][0], m3[2][0]);
    vec3 r1 = vec3(m3[0][1], m3[1][1], m3[2][1]);
    vec3 r2 = vec3(m3[0][2], m3[1][2], m3[2][2]);
    vec3 m0 = J.x * r0 + J.z * r2;
    vec3 m1 = J.y * r1 + J.w * r2;
    float a = dot(m0, V * m0) + 0.3;
    float c = dot(m1, V * m1) + 0.3;
    float b = dot(m0, V * m1);
    float det = a * c - b * b;
    if (!(det > 0.0)) { cull(); return; }
    float mid = 0.5 * (a + c);
    float radius = 3.0 * sqrt(max(0.1, mid + sqrt(max(0.1, mid * mid - det))));
    if (isnan(radius) || radius < 0.5) { cull(); return; }

    float alpha = rgba.a * (1.0 - smoothstep(512.0, 1024.0, radius));
    vConic = vec3(c, -b, a) / det;
    vec2 centre = s.xy / s.w;
    vec4 clipPosition = vec4(centre + quadPos * radius * 2.0 / viewport.zw, s.z / s.w, 1.0);
    vCentre = 0.5 * (centre + 1.0) * viewport.zw + viewport.xy;
    vScreenUv = clipPosition.xy * 0.5 + 0.5;

    vec3 dc = (rgba.rgb - 0.5) / 0.15;
    vec3 colour;
    if (radius < 2.0) colour = dc * C0 + 0.5;
    else colour = unpackColour(keys[v].w);  // evaluated once per splat by the key pass

    vec4 props = properties[2u * j];
    vec4 props2 = properties[2u * j + 1u];
    int mode = int(props.x + 0.5);
    if (mode == 0) colour = vec3(colour.r);
    else if (mode == 2) colour = hueColour(rgba.a);
    colour += vec3(props.w, props2.x, props2.y) / 100.0;

    if (clipping) {
        vec4 clipColour = clipProperties[8u * j + 1u];
        if (inside) {
            colour = mix(colour, clipColour.rgb, clipColour.a);
            if (clipMode == 3 && nearest < length(e.xyz) / 500.0) colour = clipColour.rgb;
        } else if (clipMode != 2) {
            alpha = 0.0;
        }
    }
    vec4 master = rgbMaster[j];
    colour = mix(colour, master.rgb, master.a);
    if (selected) colour = mix(colour, vec3(0.3, 1.0, 0.3), 0.5);

    vColour = vec4(colour, alpha);
    vReprojected = vec4(0.0, 0.0, 0.0, 1.0);
    if (reproject > 0) {
        vec4 world = inverseSplatVP * clipPosition;
        vReprojected = solidWorksVP * (world / world.w);
    }
    gl_Position = clipPosition;
}
