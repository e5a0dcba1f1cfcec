#version 410 core
// The logo's colours at three-quarter opacity.
uniform sampler2D waterTexture;

in vec2 uv;
out vec4 out_color;

void main()
{
    out_color = vec4(texture(waterTexture, uv).rgb, 0.75);
}
