#version 430
// Point sprites straight from the GPU page pool: vertex v is record
// (v mod 1024) of the page in entry (v div 1024) of the page table.

struct PointCloudPageData {
    uint physicalPage;
    uint validPoints;
    float nodeScale;
    float minX;
    float minY;
    float minZ;
    uint pad;
    uint pad2;
};

layout(std430, binding = 0) readonly buffer VRAM_Pool { uint points[]; };
layout(std430, binding = 1) readonly buffer ActivePageTable { PointCloudPageData pages[]; };

uniform mat4 mvMatrix;
uniform mat4 viewMatrix;
uniform mat4 projectionMatrix;
uniform float pointRatio;
uniform float pointSize;
uniform int smoothing;
uniform int hideSelectedPoints;
uniform int rgb;
uniform float red;
uniform float green;
uniform float blue;
uniform float masterRed;
uniform float masterGreen;
uniform float masterBlue;
uniform float masterAlpha;
uniform float brightness;
uniform float contrast;
uniform int opacity;
uniform float resolution;
uniform vec4 clipPlanes[6];
uniform vec4 clipColour;
uniform int doClip;
uniform int shader;
uniform int repeat;
uniform int hue;
uniform vec4 pointOnPlane;
uniform vec4 planeNormal;
uniform vec3 colour1;
uniform vec3 colour2;
uniform vec3 colour3;
uniform float shadDist;
uniform float offset;
uniform float blend;
uniform int lightState;
uniform int useLasColours;
uniform vec4 lasColours[256];
uniform int isGaussianData;

out vec4 ocolor;
flat out float hidden;
out float vDepth;

// HSV to RGB with full saturation and value; h is taken modulo 1.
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

void discardVertex()
{
    hidden = 1.0;
    ocolor = vec4(0.0);
    vDepth = 0.0;
    gl_PointSize = 1.0;
    gl_Position = vec4(2.0, 2.0, 2.0, 1.0);  // outside the view volume
}

void main()
{
    uint v = uint(gl_VertexID);
    PointCloudPageData page = pages[v >> 10u];
    uint slot = v & 1023u;
    if (slot >= page.validPoints) {
        discardVertex();
        return;
    }

    uint stride = isGaussianData == 1 ? 12u : 3u;
    uint base = (page.physicalPage * 1024u + slot) * stride;
    uint w0 = points[base];
    uint w1 = points[base + 1u];
    vec3 p = vec3(page.minX, page.minY, page.minZ) +
             vec3(float(w0 & 0xFFFFu), float(w0 >> 16u), float(w1 & 0xFFFFu)) * page.nodeScale;

    vec4 c;
    uint cls;
    uint selected;
    if (isGaussianData == 1) {
        c = unpackUnorm4x8(points[base + 5u]);
        cls = 0u;  // splats carry no class
        selected = points[base + 11u] >> 24u;
    } else {
        uint w2 = points[base + 2u];
        c = vec4(float((w1 >> 16u) & 255u), float(w1 >> 24u), float(w2 & 255u), float((w2 >> 8u) & 255u)) / 255.0;
        cls = (w2 >> 16u) & 255u;
        selected = w2 >> 24u;
    }
    vec4 classColour = lasColours[cls];
    if (classColour.a != 0.0) {
        discardVertex();
        return;
    }

    if (resolution > 0.0) p = floor(p / resolution) * resolution;
    vec4 e = mvMatrix * vec4(p, 1.0);
    vec4 clip = projectionMatrix * e;
    if ((selected == 1u && hideSelectedPoints == 1) || clip.w <= 0.0 ||
        any(greaterThan(abs(clip.xy), vec2(clip.w)))) {
        discardVertex();
        return;
    }

    float size = pointSize;
    if (smoothing > 0) {
        float rat = pointRatio;
        float mul = 1.5;
        if (opacity > 0) {
            rat *= 10.0;
            mul = 1.0;
        }
        size = clamp(pointSize * rat * 10.0 / (-e.z), pointSize * mul, 200.0);
    }

    if (useLasColours == 1) c.rgb = classColour.rgb;
    if (rgb == 0) c = vec4(c.a);
    else if (rgb == 2) c.rgb = hueColour(c.a);
    c.rgb += vec3(red, green, blue) / 100.0;
    c.rgb = (c.rgb - 0.5) * (contrast + 100.0) / 100.0 + 0.5;
    c.rgb += brightness / 300.0;

    if (shader == 1) {
        vec3 n = (viewMatrix * vec4(planeNormal.xyz, 0.0)).xyz;
        vec3 q = (viewMatrix * vec4(pointOnPlane.xyz, 1.0)).xyz;
        float d = -((dot(n, q) - dot(n, e.xyz)) / length(n)) - offset;
        if (repeat == 0) d = clamp(d, 0.0, shadDist);
        float f = clamp(abs(d) / shadDist, 0.0, 1.0);
        if (repeat == 2) f = clamp(mod(abs(d), shadDist) / shadDist, 0.0, 1.0);
        vec3 ramp;
        if (hue == 1) {
            ramp = hueColour(f * 0.85);
        } else {
            float w1 = 1.0 - min(2.0 * f, 1.0);
            float w2 = f > 0.5 ? min(1.0, 2.0 * (1.0 - f)) : min(1.0, 2.0 * f);
            float w3 = max(0.0, 2.0 * (f - 0.5));
            ramp = colour1 * w1 + colour2 * w2 + colour3 * w3;
        }
        if (repeat == 1 && (d < 0.0 || d > shadDist)) ramp = c.rgb;
        c.rgb = mix(ramp, c.rgb, blend);
    }

    if (doClip > 0) {
        bool inside = true;
        float nearest = 1e30;
        for (int i = 0; i < 6; ++i) {
            float distance = dot(vec4(p, 1.0), clipPlanes[i]);
            inside = inside && distance > 0.0;
            nearest = min(nearest, abs(distance));
        }
        if (inside) {
            c.rgb = mix(c.rgb, clipColour.rgb, clipColour.a);
            if (doClip == 3 && nearest < length(e.xyz) / 500.0) c = clipColour;
        } else if (doClip != 2) {
            discardVertex();
            return;
        }
    }

    c.rgb = mix(c.rgb, vec3(masterRed, masterGreen, masterBlue), masterAlpha);
    if (lightState == 2) c.rgb = vec3(0.0);
    if (selected == 1u) c.rgb = mix(c.rgb, vec3(0.3, 1.0, 0.3), 0.5);

    ocolor = c;
    hidden = 0.0;
    vDepth = -e.z;
    gl_PointSize = size;
    gl_Position = clip;
}
