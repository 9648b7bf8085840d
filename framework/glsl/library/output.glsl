// Premultiplied output. Hosts composite what we write, so nothing may leave
// with colour above alpha, NaN or infinity.
vec4 outPM(vec3 c, float a)
{
    a = clamp(a, 0.0, 1.0);
    return vec4(clamp(c, 0.0, 1.0) * a, a);
}

vec4 safePM(vec4 c)
{
    if (any(isnan(c)) || any(isinf(c))) return vec4(0.0);
    c = clamp(c, 0.0, 1.0);
    return vec4(min(c.rgb, vec3(c.a)), c.a);
}

vec4 over(vec4 top, vec4 under) { return top + under * (1.0 - top.a); }

// Lays premultiplied hud over straight col with coverage alpha.
void hudOver(inout vec3 col, inout float alpha, vec4 hud)
{
    float na = hud.a + alpha * (1.0 - hud.a);
    if (na > 1e-4) col = (hud.rgb + col * alpha * (1.0 - hud.a)) / na;
    alpha = na;
}
