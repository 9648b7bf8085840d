#version 410 core
// Average pool: the mean of the window's taps that fall inside the input
// (padding is not counted).
uniform sampler2D src;
uniform ivec2 inSize;
uniform ivec2 kernel;
uniform ivec2 stride;
uniform ivec2 padBefore;

void main()
{
    ivec3 o = outputTexel();
    ivec2 origin = o.xy * stride - padBefore;
    vec4 sum = vec4(0.0);
    int n = 0;
    for (int ky = 0; ky < kernel.y; ++ky) {
        int iy = origin.y + ky;
        if (iy < 0 || iy >= inSize.y) continue;
        for (int kx = 0; kx < kernel.x; ++kx) {
            int ix = origin.x + kx;
            if (ix < 0 || ix >= inSize.x) continue;
            sum += fetch(src, inSize.x, ix, iy, o.z);
            ++n;
        }
    }
    fragColor = finish(n > 0 ? sum / float(n) : vec4(0.0));
}
