#version 410 core
// Two-input elementwise operators, and the copy that one-input operators run
// as (their function is common.glsl's post). Either input broadcasts along any
// dimension of size 1 (a 1x1xC scale over HxW, one channel over all).
uniform sampler2D a;
uniform sampler2D b;
uniform ivec3 aSize;  // width, height, channels
uniform ivec3 bSize;
uniform int op;       // 0 add, 1 mul, 2 copy

vec4 broadcastFetch(sampler2D t, ivec3 size, ivec3 o)
{
    int x = size.x == 1 ? 0 : o.x;
    int y = size.y == 1 ? 0 : o.y;
    if (size.z == 1) return vec4(fetch(t, size.x, x, y, 0).r);
    return fetch(t, size.x, x, y, o.z);
}

void main()
{
    ivec3 o = outputTexel();
    vec4 x = broadcastFetch(a, aSize, o);
    if (op == 0) x += broadcastFetch(b, bSize, o);
    else if (op == 1) x *= broadcastFetch(b, bSize, o);
    fragColor = finish(x);
}
