#version 410 core
// The spring displacement low-passed once per frame over a small disc
// (9 taps on a golden-angle spiral), for outputs too large to do it per pixel.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D physTex;
uniform float aspYX;

void main()
{
    vec2 sum = 2.0 * texture(physTex, clamp(uv, 0.0, 1.0)).ba;
    for (int k = 1; k < 9; ++k) {
        float angle = 2.39996 * float(k);
        float radius = 0.04 * sqrt(float(k) / 8.0);
        vec2 o = vec2(cos(angle) * radius * aspYX, sin(angle) * radius);
        sum += texture(physTex, clamp(uv + o, 0.0, 1.0)).ba;
    }
    fragColor = vec4(sum / 10.0, 0.0, 1.0);
}
