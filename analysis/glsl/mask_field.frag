#version 410 core
// Mask field: r the subject mask, a the luma, each averaged over four input
// taps (a small box pre-filter). maskMode: 0 alpha, 1 luma key, 2 full frame.
// With FX_MOTION_FIELD defined the same taps also give the motion field
// (output 1), so the input is read once for both.
in vec2 uv;
layout(location = 0) out vec4 fragColor;
uniform sampler2D inputTexture;
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float maskMode;
uniform float lumaKey;
#ifdef FX_MOTION_FIELD
// Motion field: r the diffusing, decaying history, g this frame's raw motion,
// b the luma it was measured against (premultiplied: alpha-only changes do not count).
layout(location = 1) out vec4 motionOut;
uniform sampler2D prevTex;
uniform float sens;
uniform float decay;
uniform float warm;
#endif

void main()
{
    vec2 o = fieldTexel * 0.25;
    int mode = int(maskMode + 0.5);
    float m = 0.0;
    float l = 0.0;
    float lc = 0.0;
    for (int k = 0; k < 4; ++k) {
        vec2 tap = uv + vec2((k & 1) == 0 ? -o.x : o.x, k < 2 ? -o.y : o.y);
        vec4 c = texture(inputTexture, clamp(tap, 0.0, 1.0) * maxUV);
        vec3 s = c.a > 1e-4 ? c.rgb / c.a : vec3(0.0);
        float y = 0.299 * s.r + 0.587 * s.g + 0.114 * s.b;
        float value;
        if (mode == 1)
            value = smoothstep(lumaKey - 0.04, lumaKey + 0.04, y) * (c.a < 1e-4 ? 0.0 : 1.0);
        else if (mode == 2)
            value = 1.0;
        else
            value = c.a;
        m += value;
        l += y * c.a;
        lc += 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    }
    fragColor = vec4(m / 4.0, 0.0, 0.0, l / 4.0);
#ifdef FX_MOTION_FIELD
    lc *= 0.25;
    vec4 p = texture(prevTex, uv);
    float thr = mix(0.14, 0.012, sens);
    float raw = smoothstep(thr, 2.5 * thr + 0.02, abs(lc - p.b)) * warm;
    float nb = 0.25 * (texture(prevTex, uv + vec2(fieldTexel.x, 0.0)).r + texture(prevTex, uv - vec2(fieldTexel.x, 0.0)).r +
                       texture(prevTex, uv + vec2(0.0, fieldTexel.y)).r + texture(prevTex, uv - vec2(0.0, fieldTexel.y)).r);
    // Spreads to the neighbours so moving limbs read as solid regions, and fades.
    float hist = max(raw, mix(p.r, nb, 0.5) * decay);
    motionOut = vec4(hist, raw, lc, 1.0);
#endif
}
