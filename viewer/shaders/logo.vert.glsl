#version 410 core
// The logo quad in the bottom-right corner, keeping the picture's shape.
uniform float aspectRatio;
uniform vec2 scale;
uniform vec2 offset;

in vec2 position;
out vec2 uv;

void main()
{
    vec2 control = vec2(1.0, aspectRatio) * scale;
    gl_Position = vec4(offset + position * control, 0.0, 1.0);
    uv = position;
}
