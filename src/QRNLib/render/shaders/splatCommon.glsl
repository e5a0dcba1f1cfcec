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
