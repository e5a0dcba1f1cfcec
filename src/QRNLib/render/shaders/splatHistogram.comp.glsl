#version 450
// Counts the keys of each of the 65,536 buckets.
layout(local_size_x = 1024) in;
layout(std430, binding = 2) readonly buffer Keys { uvec4 keys[]; };
layout(std430, binding = 3) buffer Histogram { uint counts[]; };
uniform uint gaussianCount;

void main()
{
    uint v = gl_GlobalInvocationID.x;
    if (v >= gaussianCount) return;
    atomicAdd(counts[keys[v].x & 0xFFFFu], 1u);
}
