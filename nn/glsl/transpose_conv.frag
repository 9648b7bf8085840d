#version 410 core
// Transposed convolution plus bias, OHWI filter in conv.frag's layout: output
// (oy, ox) gathers every input (iy, ix) with iy * stride + ky - padBefore = oy.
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
    ivec2 base = o.xy + padBefore;
    for (int ky = 0; ky < kernel.y; ++ky) {
        int ty = base.y - ky;
        if (ty < 0 || ty - (ty / stride.y) * stride.y != 0 || ty / stride.y >= inSize.y) continue;
        for (int kx = 0; kx < kernel.x; ++kx) {
            int tx = base.x - kx;
            if (tx < 0 || tx - (tx / stride.x) * stride.x != 0 || tx / stride.x >= inSize.x) continue;
            int w = (ky * kernel.x + kx) * inGroups * 4;
            for (int ig = 0; ig < inGroups; ++ig, w += 4) {
                vec4 v = fetch(src, inSize.x, tx / stride.x, ty / stride.y, ig);
                acc += v * mat4(texelFetch(filt, ivec2(w, o.z), 0), texelFetch(filt, ivec2(w + 1, o.z), 0),
                                texelFetch(filt, ivec2(w + 2, o.z), 0), texelFetch(filt, ivec2(w + 3, o.z), 0));
            }
        }
    }
    fragColor = finish(acc);
}
