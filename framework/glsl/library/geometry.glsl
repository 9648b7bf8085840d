// P space: the picture ASPECT wide and 1 high, so distances match on screen.
float ASPECT() { return resolution.x / max(resolution.y, 1.0); }
float PX() { return 1.0 / max(resolution.y, 1.0); }
vec2 toP(vec2 uv) { return vec2(uv.x * ASPECT(), uv.y); }
vec2 toUV(vec2 P) { return vec2(P.x / ASPECT(), P.y); }
mat2 rot2(float a)
{
    float c = cos(a), s = sin(a);
    return mat2(c, s, -s, c);
}
