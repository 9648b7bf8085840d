// Colour and input access. PM = premultiplied; straight colour always guards alpha.
float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

vec4 srcPM(vec2 p) { return texture(inputTexture, clamp(p, 0.0, 1.0) * maxUV); }

// The untouched side of a blend: the host's own input under this pixel, where
// neither inertia nor the stabilisation has moved it, so a dry mix is dry.
vec4 dryPM() { return texture(hostInput, clamp(fxUV0 / maxUV, 0.0, 1.0) * maxUV); }

vec3 srcRGB(vec2 p)
{
    vec4 c = srcPM(p);
    return c.a > 1e-4 ? c.rgb / c.a : vec3(0.0);
}

vec3 grad4(float t, vec3 a, vec3 b, vec3 c, vec3 d)
{
    t = clamp(t, 0.0, 1.0) * 3.0;
    if (t < 1.0) return mix(a, b, t);
    if (t < 2.0) return mix(b, c, t - 1.0);
    return mix(c, d, t - 2.0);
}

vec3 hex(int h) { return vec3(float((h >> 16) & 255), float((h >> 8) & 255), float(h & 255)) / 255.0; }

// The performer mask at full resolution, by the same rules as the mask field.
float maskAt(vec2 p)
{
    if (Scope < 0.5) return 1.0;
    vec4 c = srcPM(p);
    int mode = int(Mask_Source + 0.5);
    if (mode == 1) {
        if (c.a < 1e-4) return 0.0;
        return smoothstep(Luma_Key - 0.04, Luma_Key + 0.04, luma(c.rgb / c.a));
    }
    return c.a;
}
