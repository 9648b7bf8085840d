#version 410 core
// Depthwise convolution: output channel c reads input channel c / multiplier.
// The filter texture has one row per output group, one texel per tap
// (ky * kw + kx) holding that group's four weights; the bias follows.
uniform sampler2D src;
uniform sampler2D filt;
uniform ivec2 inSize;
uniform int multiplier;
uniform ivec2 kernel;
uniform ivec2 stride;
uniform ivec2 padBefore;

vec4 gathered(int ix, int iy, int og)
{
    if (multiplier == 1) return fetch(src, inSize.x, ix, iy, og);
    vec4 v;
    for (int j = 0; j < 4; ++j) {
        int ic = (og * 4 + j) / multiplier;
        v[j] = fetch(src, inSize.x, ix, iy, ic / 4)[ic - (ic / 4) * 4];
    }
    return v;
}

void main()
{
    ivec3 o = outputTexel();
    vec4 acc = texelFetch(filt, ivec2(kernel.x * kernel.y, o.z), 0);
    ivec2 origin = o.xy * stride - padBefore;
    for (int ky = 0; ky < kernel.y; ++ky) {
        int iy = origin.y + ky;
        if (iy < 0 || iy >= inSize.y) continue;
        for (int kx = 0; kx < kernel.x; ++kx) {
            int ix = origin.x + kx;
            if (ix < 0 || ix >= inSize.x) continue;
            acc += gathered(ix, iy, o.z) * texelFetch(filt, ivec2(ky * kernel.x + kx, o.z), 0);
        }
    }
    fragColor = finishWithResidual(acc);
}
