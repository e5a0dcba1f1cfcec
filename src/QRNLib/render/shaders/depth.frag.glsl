#version 430
// Shows the red channel of a texture as grey.

in vec2 uv;

uniform sampler2D rgb;

out vec4 fragColour;

void main()
{
    float r = texture(rgb, uv).r;
    fragColour = vec4(r, r, r, 1.0);
}
