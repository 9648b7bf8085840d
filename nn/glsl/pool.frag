#version 410 core
// Average or max pool over the window's taps that fall inside the input
// (padding is neither counted in the mean nor a candidate for the max).
uniform sampler2D src;
uniform ivec2 inSize;
uniform ivec2 kernel;
uniform ivec2 stride;
uniform ivec2 padBefore;
uniform int maximum;  // 0 average, 1 max

void main()
{
    ivec3 o = outputTexel();
    ivec2 origin = o.xy * stride - padBefore;
    vec4 sum = vec4(0.0);
    vec4 best = vec4(-3.4e38);
    int n = 0;
    for (int ky = 0; ky < kernel.y; ++ky) {
        int iy = origin.y + ky;
        if (iy < 0 || iy >= inSize.y) continue;
        for (int kx = 0; kx < kernel.x; ++kx) {
            int ix = origin.x + kx;
            if (ix < 0 || ix >= inSize.x) continue;
            vec4 v = fetch(src, inSize.x, ix, iy, o.z);
            sum += v;
            best = max(best, v);
            ++n;
        }
    }
    if (n == 0) fragColor = finish(vec4(0.0));
    else fragColor = finish(maximum != 0 ? best : sum / float(n));
}
