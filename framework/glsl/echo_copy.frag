#version 410 core
// One echo frame: the visible part of the input, stretched over the echo target.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D inputTexture;
uniform vec2 maxUV;
void main()
{
    fragColor = texture(inputTexture, uv * maxUV);
}
