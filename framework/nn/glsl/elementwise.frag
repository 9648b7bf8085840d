#version 410 core
// One- and two-input elementwise operators. A second input broadcasts along
// any dimension of size 1 (a 1x1xC scale over HxW, one channel over all).
uniform sampler2D a;
uniform sampler2D b;
uniform ivec3 aSize;  // width, height, channels
uniform ivec3 bSize;
uniform int op;       // 0 add, 1 mul, 2 logistic, 3 relu, 4 hard swish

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
    vec4 r;
    if (op == 0) r = x + broadcastFetch(b, bSize, o);
    else if (op == 1) r = x * broadcastFetch(b, bSize, o);
    else if (op == 2) r = 1.0 / (1.0 + exp(-x));
    else if (op == 3) r = max(x, 0.0);
    else r = x * clamp(x + 3.0, 0.0, 6.0) / 6.0;
    fragColor = activate(r);
}
