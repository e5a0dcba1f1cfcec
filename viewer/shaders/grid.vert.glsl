#version 410 core
// A quad over the whole viewport; each corner carries the view ray through
// it, unprojected at depth 0 and 1 into the grid's own frame.
uniform mat4 proj;
uniform mat4 model;
uniform float nearDistance;
uniform float farDistance;

in vec3 position;

out vec3 nearPoint;
out vec3 farPoint;
out mat4 fragProj;
out mat4 fragView;
out float near;
out float far;

vec3 unproject(float x, float y, float z)
{
    vec4 q = inverse(model) * inverse(proj) * vec4(x, y, z, 1.0);
    return q.xyz / q.w;
}

void main()
{
    nearPoint = unproject(position.x, position.y, 0.0);
    farPoint = unproject(position.x, position.y, 1.0);
    fragProj = proj;
    fragView = model;
    near = nearDistance;
    far = farDistance;
    gl_Position = vec4(position, 1.0);
}
