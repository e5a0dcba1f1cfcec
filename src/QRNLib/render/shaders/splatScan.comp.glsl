#version 450
// Turns the bucket counts into each bucket's first output position: every
// invocation scans its 64 buckets, the chunk totals are scanned across the
// group (Hillis-Steele), and each chunk adds the total of those before it.
layout(local_size_x = 1024) in;
layout(std430, binding = 3) buffer Histogram { uint counts[]; };
shared uint totals[1024];

void main()
{
    uint i = gl_LocalInvocationID.x;
    uint first = i * 64u;
    uint sum = 0u;
    for (uint k = 0u; k < 64u; ++k) {
        uint c = counts[first + k];
        counts[first + k] = sum;
        sum += c;
    }
    totals[i] = sum;
    for (uint stride = 1u; stride < 1024u; stride *= 2u) {
        barrier();
        uint add = i >= stride ? totals[i - stride] : 0u;
        barrier();
        totals[i] += add;
    }
    barrier();
    uint before = i > 0u ? totals[i - 1u] : 0u;
    for (uint k = 0u; k < 64u; ++k) counts[first + k] += before;
}
