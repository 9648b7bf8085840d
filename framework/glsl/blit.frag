#version 410 core
// Stretches the reduced render over the output; the target's linear filter does the scaling.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D src;
void main()
{
    fragColor = texture(src, uv);
}
