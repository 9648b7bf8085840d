#version 410 core
// Bilinear resize: source position y * scale, or (y + 0.5) * scale - 0.5 with
// half-pixel centres; scale is (in - 1) / (out - 1) with aligned corners,
// in / out otherwise. Neighbours clamp to the last row and column.
uniform sampler2D src;
uniform ivec2 inSize;
uniform vec2 scale;
uniform int halfPixel;

void main()
{
    ivec3 o = outputTexel();
    vec2 s = halfPixel != 0 ? (vec2(o.xy) + 0.5) * scale - 0.5 : vec2(o.xy) * scale;
    ivec2 lo = max(ivec2(floor(s)), ivec2(0));
    ivec2 hi = min(ivec2(ceil(s)), inSize - 1);
    vec2 f = s - vec2(lo);
    vec4 v00 = fetch(src, inSize.x, lo.x, lo.y, o.z), v10 = fetch(src, inSize.x, hi.x, lo.y, o.z);
    vec4 v01 = fetch(src, inSize.x, lo.x, hi.y, o.z), v11 = fetch(src, inSize.x, hi.x, hi.y, o.z);
    vec4 top = v00 * (1.0 - f.x) + v10 * f.x;
    vec4 bottom = v01 * (1.0 - f.x) + v11 * f.x;
    fragColor = finish(top * (1.0 - f.y) + bottom * f.y);
}
