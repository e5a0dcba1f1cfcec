#version 450
// Writes each slot to its place in the far-to-near order: (slot, cloud).
layout(local_size_x = 1024) in;
layout(std430, binding = 2) readonly buffer Keys { uvec4 keys[]; };
layout(std430, binding = 3) buffer Histogram { uint counts[]; };
layout(std430, binding = 4) writeonly buffer Order { uint order[]; };
uniform uint gaussianCount;

void main()
{
    uint v = gl_GlobalInvocationID.x;
    if (v >= gaussianCount) return;
    uvec4 key = keys[v];
    uint dest = atomicAdd(counts[key.x & 0xFFFFu], 1u);
    order[2u * dest] = key.y;
    order[2u * dest + 1u] = key.z;
}
