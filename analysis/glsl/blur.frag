#version 410 core
// Separable blur of the mask, two kernels at once: g a 9-tap Gaussian
// (sigma 2 texels), b a 15-tap Gaussian with a 3-texel stride (sigma about 12).
// The horizontal pass reads both from r, the vertical pass continues g and b.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D src;
uniform vec2 dir;
uniform float passIndex;

void main()
{
    vec4 c = texture(src, uv);
    bool horizontal = passIndex < 0.5;

    float gs = 0.0, ws = 0.0;
    for (int i = -4; i <= 4; ++i) {
        float w = exp(-float(i * i) / 8.0);
        vec4 t = texture(src, uv + dir * float(i));
        gs += (horizontal ? t.r : t.g) * w;
        ws += w;
    }
    float gl = 0.0, wl = 0.0;
    for (int i = -7; i <= 7; ++i) {
        float w = exp(-float(i * i) / 32.0);
        vec4 t = texture(src, uv + dir * float(i) * 3.0);
        gl += (horizontal ? t.r : t.b) * w;
        wl += w;
    }
    fragColor = vec4(c.r, gs / ws, gl / wl, c.a);
}
