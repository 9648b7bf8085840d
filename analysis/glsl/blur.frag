#version 410 core
// Separable blur of the mask, two kernels at once: g a 9-tap Gaussian
// (sigma 2 texels), b a 15-tap Gaussian with a 3-texel stride (sigma about 12).
// The horizontal pass reads both from r, the vertical pass continues g and b.
// Every tap lands on a texel centre, so texels are fetched unfiltered (the
// edge clamped as the sampler would), and the taps at 0 and +-3 serve both kernels.
out vec4 fragColor;
uniform sampler2D src;
uniform vec2 dir;  // one texel along the pass, in uv; only its axis is used here
uniform float passIndex;

void main()
{
    bool horizontal = passIndex < 0.5;
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 d = dir.x != 0.0 ? ivec2(1, 0) : ivec2(0, 1);
    ivec2 last = textureSize(src, 0) - 1;

    float gs = 0.0, ws = 0.0, gl = 0.0, wl = 0.0;
    vec4 c = vec4(0.0);
    for (int i = -4; i <= 4; ++i) {
        vec4 t = texelFetch(src, clamp(p + d * i, ivec2(0), last), 0);
        if (i == 0) c = t;
        float w = exp(-float(i * i) / 8.0);
        gs += (horizontal ? t.r : t.g) * w;
        ws += w;
        if (i == -3 || i == 0 || i == 3) {
            float wb = exp(-float(i * i) / 288.0);  // (i / 3)^2 / 32
            gl += (horizontal ? t.r : t.b) * wb;
            wl += wb;
        }
    }
    for (int i = -7; i <= 7; ++i) {
        if (i >= -1 && i <= 1) continue;
        vec4 t = texelFetch(src, clamp(p + d * (3 * i), ivec2(0), last), 0);
        float w = exp(-float(i * i) / 32.0);
        gl += (horizontal ? t.r : t.b) * w;
        wl += w;
    }
    fragColor = vec4(c.r, gs / ws, gl / wl, c.a);
}
