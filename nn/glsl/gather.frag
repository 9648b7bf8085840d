#version 410 core
// The operators that only move values: each output channel is one input
// element or zero. Reshape keeps the row-major order; pad shifts by the
// amounts before (zero outside the input); depth to space takes output
// (y, x, c) from input (y / b, x / b) at channel ((y % b) * b + x % b) * C + c;
// concatenation takes each position along its axis from the input that
// covers it (up to four inputs, joined in order).
uniform sampler2D src0;
uniform sampler2D src1;
uniform sampler2D src2;
uniform sampler2D src3;
uniform ivec3 size0;  // width, height, channels
uniform ivec3 size1;
uniform ivec3 size2;
uniform ivec3 size3;
uniform int outChannels;
uniform int mode;       // 0 reshape, 1 pad, 2 depth to space, 3 concatenation
uniform ivec3 padBefore;  // columns, rows, channels
uniform int block;
uniform int axis;       // 0 rows, 1 columns, 2 channels
uniform ivec4 offsets;  // where each input starts along the axis

float lane(int k, ivec3 p)
{
    int g = p.z / 4;
    vec4 v;
    if (k == 0) v = fetch(src0, size0.x, p.x, p.y, g);
    else if (k == 1) v = fetch(src1, size1.x, p.x, p.y, g);
    else if (k == 2) v = fetch(src2, size2.x, p.x, p.y, g);
    else v = fetch(src3, size3.x, p.x, p.y, g);
    return v[p.z - g * 4];
}

ivec3 sizeOf(int k)
{
    if (k == 0) return size0;
    if (k == 1) return size1;
    if (k == 2) return size2;
    return size3;
}

float element(int x, int y, int c)
{
    if (mode == 0) {
        int index = (y * outSize.x + x) * outChannels + c;
        int t = index / size0.z;
        return lane(0, ivec3(t - (t / size0.x) * size0.x, t / size0.x, index - t * size0.z));
    }
    if (mode == 1) {
        ivec3 p = ivec3(x, y, c) - padBefore;
        if (any(lessThan(p, ivec3(0))) || any(greaterThanEqual(p, size0.xyz))) return 0.0;
        return lane(0, p);
    }
    if (mode == 2) {
        int sub = (y - (y / block) * block) * block + (x - (x / block) * block);
        return lane(0, ivec3(x / block, y / block, sub * outChannels + c));
    }
    ivec3 p = ivec3(x, y, c);
    int along = axis == 0 ? y : axis == 1 ? x : c;
    int k = along >= offsets.w ? 3 : along >= offsets.z ? 2 : along >= offsets.y ? 1 : 0;
    int start = offsets[k];
    if (axis == 0) p.y -= start;
    else if (axis == 1) p.x -= start;
    else p.z -= start;
    return lane(k, p);
}

void main()
{
    ivec3 o = outputTexel();
    vec4 v = vec4(0.0);
    for (int j = 0; j < 4; ++j) {
        int c = o.z * 4 + j;
        if (c < outChannels) v[j] = element(o.x, o.y, c);
    }
    fragColor = finish(v);
}
