// Shared by the splat programs: the page table of the sort, the Gaussian
// pool and the per-cloud property block.
struct ShaderPageData {
    uint physicalPage;
    uint validPoints;
    uint propertyIdx;
    float nodeScale;
    float minX;
    float minY;
    float minZ;
    uint pad;
};

layout(std430, binding = 0) readonly buffer VRAM_Pool { uint gaussians[]; };
layout(std430, binding = 1) readonly buffer ActivePageTable { ShaderPageData pages[]; };

layout(std140, binding = 0) uniform property_info {
    mat4 modelViewList[100];
    vec4 properties[200];
    vec4 clipProperties[800];
    vec4 rgbMaster[100];
};

// Word 0 of record `slot` of page table entry `entry`.
uint recordBase(ShaderPageData page, uint slot)
{
    return (page.physicalPage * 1024u + slot) * 12u;
}

vec3 recordPosition(ShaderPageData page, uint base)
{
    uint w0 = gaussians[base];
    uint w1 = gaussians[base + 1u];
    return vec3(page.minX, page.minY, page.minZ) +
           vec3(float(w0 & 0xFFFFu), float(w0 >> 16u), float(w1 & 0xFFFFu)) * page.nodeScale;
}

const float C0 = 0.28209479;
const float C1 = 0.48860251;
const float C2[5] = float[](1.09254843, -1.09254843, 0.31539156, -1.09254843, 0.54627421);
const float C3[7] = float[](-0.59004358, 2.89061144, -0.45704579, 0.37317633, -0.45704579, 1.44530572, -0.59004358);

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

// A colour in [-0.5, 1.5] per channel as three 10-bit steps.
uint packColour(vec3 c)
{
    uvec3 q = uvec3(clamp((c + 0.5) * 0.5, 0.0, 1.0) * 1023.0 + 0.5);
    return q.r | (q.g << 10u) | (q.b << 20u);
}

vec3 unpackColour(uint w)
{
    return vec3(float(w & 1023u), float((w >> 10u) & 1023u), float((w >> 20u) & 1023u)) / 1023.0 * 2.0 - 0.5;
}
