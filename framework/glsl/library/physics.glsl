// Body physics in P space, and mask-field gradients in uv units.
vec2 bodyVelP(vec2 p)
{
    vec2 v = bodyVel(p) * 1.6;
    return vec2(v.x * ASPECT(), v.y);
}

vec2 inertiaP(vec2 p)
{
    vec2 d = inertiaD(p);
    return vec2(d.x * ASPECT(), d.y) * Inertia;
}

// Points towards the inside of the subject.
vec2 fieldGrad(vec2 p, int ch)
{
    vec2 e = fieldTexel * 1.5;
    float dx = field(p + vec2(e.x, 0.0))[ch] - field(p - vec2(e.x, 0.0))[ch];
    float dy = field(p + vec2(0.0, e.y))[ch] - field(p - vec2(0.0, e.y))[ch];
    return vec2(dx / (2.0 * e.x), dy / (2.0 * e.y));
}
