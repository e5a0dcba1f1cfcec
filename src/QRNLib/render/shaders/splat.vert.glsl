#version 450
/*%%DEFINES%%*/
// One screen-space quad per sorted splat, sized to three standard
// deviations of its projected covariance.
/*%%COMMON%%*/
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

const float C0 = 0.28209479;
const float C1 = 0.48860251;
const float C2[5] = float[](1.09254843, -1.09254843, 0.31539156, -1.09254843, 0.54627421);
const float C3[7] = float[](-0.59004358, 2.89061144, -0.45704579, 0.37317633, -0.45704579, 1.44530572, -0.59004358);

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

// Coefficient k (1 to 15) of the three channels from the nibbles.
vec3 shCoefficient(uint base, int k)
{
    vec3 r;
    for (int c = 0; c < 3; ++c) {
        int i = 3 * (k - 1) + c;
        uint word = gaussians[base + 6u + uint(i / 8)];
        uint nibble = (word >> (4u * uint(i % 8))) & 15u;
        r[c] = float(nibble) / 8.0 - 1.0;
    }
    return r;
}

vec3 harmonics(vec3 dc, uint base, vec3 dir)
{
    vec3 result = C0 * dc;
#ifdef FULL_SH
    float x = dir.x, y = dir.y, z = dir.z;
    result += -C1 * y * shCoefficient(base, 1) + C1 * z * shCoefficient(base, 2) - C1 * x * shCoefficient(base, 3);
    float xx = x * x, yy = y * y, zz = z * z;
    result += C2[0] * x * y * shCoefficient(base, 4) + C2[1] * y * z * shCoefficient(base, 5) +
              C2[2] * (2.0 * zz - xx - yy) * shCoefficient(base, 6) + C2[3] * x * z * shCoefficient(base, 7) +
              C2[4] * (xx - yy) * shCoefficient(base, 8);
    result += C3[0] * y * (3.0 * xx - yy) * shCoefficient(base, 9) + C3[1] * x * y * z * shCoefficient(base, 10) +
              C3[2] * y * (4.0 * zz - xx - yy) * shCoefficient(base, 11) +
              C3[3] * z * (2.0 * zz - 3.0 * xx - 3.0 * yy) * shCoefficient(base, 12) +
              C3[4] * x * (4.0 * zz - xx - yy) * shCoefficient(base, 13) +
              C3[5] * z * (xx - yy) * shCoefficient(base, 14) + C3[6] * x * (xx - 3.0 * yy) * shCoefficient(base, 15);
#endif
    return result;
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
    else colour = harmonics(dc, base, normalize(transpose(m3) * e.xyz)) + 0.5;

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
