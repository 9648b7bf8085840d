// Vantorel: the performer, colour-pushed, on a stylised stage: a single-hue
// backdrop, a perspective floor grid below the horizon, a square wall grid above.

// ---- family utilities ---------------------------------------------------
// One line: continuation lines are not GLSL 4.10.
#define SETUP vec2 uv = i_uv / maxUV; vec2 P = toP(uv); vec2 px = 1.0 / max(resolution, vec2(1.0)); vec4 s4 = srcPM(uv); vec3 s = s4.a > 1e-4 ? s4.rgb / s4.a : vec3(0.0); float sa = s4.a; float sl = luma(s);

vec3 S(vec2 p) { return srcRGB(p); }
float LU(vec2 p) { return luma(srcRGB(p)); }
float tick(float r) { return floor(time * r); }
float grain(float amt) { return (hash21(gl_FragCoord.xy + fract(time * 13.7) * 97.0) - 0.5) * amt; }

vec3 hsv2rgb(vec3 c)
{
    vec3 p = abs(fract(c.x + vec3(0.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
    return c.z * mix(vec3(1.0), clamp(p - 1.0, 0.0, 1.0), c.y);
}

vec3 rgb2hsv(vec3 c)
{
    vec4 K = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
    vec4 p = mix(vec4(c.bg, K.wz), vec4(c.gb, K.xy), step(c.b, c.g));
    vec4 q = mix(vec4(p.xyw, c.r), vec4(c.r, p.yzx), step(p.x, c.r));
    float d = q.x - min(q.w, q.y);
    return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + 1e-10)), d / (q.x + 1e-10), q.x);
}

vec3 hueRGB(float h, float sat) { return hsv2rgb(vec3(fract(h), sat, 1.0)); }
float contrastF(float v, float c) { return clamp((v - 0.5) * (1.0 + 2.0 * c) + 0.5, 0.0, 1.0); }

float edgeMag(vec2 uv, float r)
{
    vec2 d = r / max(resolution, vec2(1.0));
    float tl = LU(uv + vec2(-d.x, d.y)), tc = LU(uv + vec2(0.0, d.y)), tr = LU(uv + d);
    float ml = LU(uv - vec2(d.x, 0.0)), mr = LU(uv + vec2(d.x, 0.0));
    float bl = LU(uv - d), bc = LU(uv - vec2(0.0, d.y)), br = LU(uv + vec2(d.x, -d.y));
    float gx = (tr + 2.0 * mr + br) - (tl + 2.0 * ml + bl);
    float gy = (tl + 2.0 * tc + tr) - (bl + 2.0 * bc + br);
    return sqrt(gx * gx + gy * gy);
}

vec3 blurR(vec2 uv, float r)
{
    vec3 sum = S(uv) * 2.0;
    for (int i = 0; i < 8; ++i) {
        float a = float(i) * 0.785398 + 0.39;
        vec2 d = vec2(cos(a), sin(a)) / max(resolution, vec2(1.0));
        sum += S(uv + d * r) + S(uv + d * r * 0.5) * 1.5;
    }
    return sum / 22.0;
}

vec2 vor(vec2 q)
{
    vec2 id = floor(q);
    vec2 best = vec2(9.0);
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x) {
            vec2 cell = id + vec2(x, y);
            float d = length(q - (cell + hash22(cell)));
            if (d < best.x) best = vec2(d, best.x);
            else if (d < best.y) best.y = d;
        }
    return best;
}

// Mixes the look with the untouched input and writes valid premultiplied colour.
void finish(vec2 uv, vec3 col, float alpha)
{
    vec4 o = dryPM();
    vec3 orig = o.a > 1e-4 ? o.rgb / o.a : vec3(0.0);
    vec3 rgb = mix(orig, clamp(vol3D(clamp(col, 0.0, 1.0), uv, Volume_3D), 0.0, 1.0), Mix);
    float a = mix(o.a, clamp(alpha, 0.0, 1.0), Mix);
    fragColor = safePM(vec4(rgb * a, a));
}

// ---- the look -----------------------------------------------------------
void main()
{
    SETUP

    float m = maskAt(uv);

    vec3 c = mix(vec3(luma(s)), s, Saturation);
    c = mix(c, c * c * (3.0 - 2.0 * c), Contrast);

    vec3 bg = hsv2rgb(vec3(Bg_Hue, 0.95, 0.95)) * (0.85 + 0.2 * uv.y);

    float gl;
    float hz = Horizon;
    if (uv.y < hz) {
        // Floor: lines converge on the centre of the horizon and fade before it.
        float depth = (hz - uv.y) / hz;
        float zz = 1.0 / max(depth, 0.02);
        float gx = abs(fract((uv.x - 0.5) * zz * 4.0) - 0.5);
        float gy = abs(fract(zz * 1.2) - 0.5);
        gl = (1.0 - smoothstep(0.0, 0.03 * zz * 0.3 + 0.01, min(gx, gy))) * smoothstep(0.0, 0.2, depth);
    } else {
        // Wall: 8 square cells per picture height.
        vec2 g = abs(fract(P * 8.0) - 0.5);
        gl = smoothstep(0.475, 0.495, max(g.x, g.y)) * 0.8;
    }
    bg = mix(bg, vec3(1.0), gl * Grid);

    vec3 col = mix(bg, c, m);
    finish(uv, col, max(m, Background));
}
