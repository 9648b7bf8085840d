#version 410 core
// Convolution, OHWI filter. The filter texture has one row per output channel
// group: for tap (ky, kx) and input group ig, four texels at
// ((ky * kw + kx) * inGroups + ig) * 4 + j hold output channel 4og + j's
// weights for the four input channels; the bias follows the last tap.
uniform sampler2D src;
uniform sampler2D filt;
uniform ivec2 inSize;
uniform int inGroups;
uniform ivec2 kernel;
uniform ivec2 stride;
uniform ivec2 padBefore;

void main()
{
    ivec3 o = outputTexel();
    vec4 acc = texelFetch(filt, ivec2(kernel.x * kernel.y * inGroups * 4, o.z), 0);
    ivec2 origin = o.xy * stride - padBefore;
    for (int ky = 0; ky < kernel.y; ++ky) {
        int iy = origin.y + ky;
        if (iy < 0 || iy >= inSize.y) continue;
        for (int kx = 0; kx < kernel.x; ++kx) {
            int ix = origin.x + kx;
            if (ix < 0 || ix >= inSize.x) continue;
            int w = (ky * kernel.x + kx) * inGroups * 4;
            for (int ig = 0; ig < inGroups; ++ig, w += 4) {
                vec4 v = fetch(src, inSize.x, ix, iy, ig);
                acc += v * mat4(texelFetch(filt, ivec2(w, o.z), 0), texelFetch(filt, ivec2(w + 1, o.z), 0),
                                texelFetch(filt, ivec2(w + 2, o.z), 0), texelFetch(filt, ivec2(w + 3, o.z), 0));
            }
        }
    }
    fragColor = finishWithResidual(acc);
}
