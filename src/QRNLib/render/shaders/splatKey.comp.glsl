#version 450
/*%%DEFINES%%*/
// One depth key per splat slot: far splats get low buckets, culled and
// padding slots bucket 65535. Survivors are counted into the draw and keep
// their view-dependent colour (the harmonics for the direction they are
// seen from) in the key's last word, so the draw evaluates it once per
// splat instead of once per corner; the key pass runs whenever the view
// or a cloud's placement changes.
layout(local_size_x = 1024) in;
/*%%COMMON%%*/
layout(std430, binding = 2) writeonly buffer Keys { uvec4 keys[]; };
layout(std430, binding = 5) buffer Indirect { uint vertexCount; uint instanceCount; uint firstVertex; uint baseInstance; };

uniform vec4 frustumPlanes[6];
uniform vec2 sortDistances;
uniform vec3 logParams;
uniform uint gaussianCount;

void main()
{
    uint v = gl_GlobalInvocationID.x;
    if (v >= gaussianCount) return;
    ShaderPageData page = pages[v >> 10u];
    uint slot = v & 1023u;
    if (slot >= page.validPoints) {
        keys[v] = uvec4(65535u, v, page.propertyIdx, 0u);
        return;
    }
    vec3 p = recordPosition(page, recordBase(page, slot));
    vec4 e = modelViewList[page.propertyIdx] * vec4(p, 1.0);
    for (int i = 0; i < 6; ++i) {
        if (dot(frustumPlanes[i], e) < -2.0) {
            keys[v] = uvec4(65535u, v, page.propertyIdx, 0u);
            return;
        }
    }
    atomicAdd(instanceCount, 1u);
    float d2 = clamp(dot(e.xyz, e.xyz), sortDistances.x * sortDistances.x, sortDistances.y * sortDistances.y);
    float l = 0.5 * log2(d2);
    float n = (logParams.y - l) * logParams.z;
    uint bucket = uint(clamp(n * 65535.0, 0.0, 65534.0));
    uint base = recordBase(page, slot);
    vec3 dc = (unpackUnorm4x8(gaussians[base + 5u]).rgb - 0.5) / 0.15;
    mat3 m3 = mat3(modelViewList[page.propertyIdx]);
    vec3 colour = harmonics(dc, base, normalize(transpose(m3) * e.xyz)) + 0.5;
    keys[v] = uvec4(bucket, v, page.propertyIdx, packColour(colour));
}
