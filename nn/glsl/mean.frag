#version 410 core
// The mean over rows and columns (a global average pool): one texel per group.
uniform sampler2D src;
uniform ivec2 inSize;

void main()
{
    ivec3 o = outputTexel();
    vec4 sum = vec4(0.0);
    for (int y = 0; y < inSize.y; ++y) {
        vec4 row = vec4(0.0);
        for (int x = 0; x < inSize.x; ++x) row += fetch(src, inSize.x, x, y, o.z);
        sum += row;
    }
    fragColor = finish(sum / float(inSize.x * inSize.y));
}
