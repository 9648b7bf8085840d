#version 410 core
// Body physics: a regularised Lucas-Kanade flow of the tracking signal, spread
// over the body and carried from frame to frame, drives a damped spring.
// Both results in one pass: the spring (velocity, signal g, signal a) and the
// body (velocity, displacement).
in vec2 uv;
layout(location = 0) out vec4 springOut;
layout(location = 1) out vec4 bodyOut;
uniform sampler2D fieldTex;
uniform sampler2D physTex;
uniform sampler2D physVTex;
uniform sampler2D prepTex;  // signal, its gradient and the previous signal per texel
uniform sampler2D ringTex;  // last body velocity (rg) and body mask (b) per texel
uniform vec2 fieldTexel;
uniform float dt;
uniform float warm;
uniform float inertia;

void main()
{
    vec2 e = fieldTexel;
    vec4 F = texture(fieldTex, uv);
    vec4 Pp = texture(physTex, uv);
    vec4 Vp = texture(physVTex, uv);

    float sxx = 0.0, sxy = 0.0, syy = 0.0, sxt = 0.0, syt = 0.0;
    for (int j = -2; j <= 2; ++j) {
        for (int i = -2; i <= 2; ++i) {
            vec4 P = texture(prepTex, uv + vec2(i, j) * e * 1.5);
            float gx = P.g;
            float gy = P.b;
            float tq = (P.r - P.a) / dt;
            float w = exp(-float(i * i + j * j) * 0.25);
            sxx += gx * gx * w;
            sxy += gx * gy * w;
            syy += gy * gy * w;
            sxt += gx * tq * w;
            syt += gy * tq * w;
        }
    }
    float tr = sxx + syy;
    float lam = 0.02 * tr + 0.001;  // Tikhonov term: no blow-up where the window is flat
    float det = (sxx + lam) * (syy + lam) - sxy * sxy;
    vec2 vn = -vec2((syy + lam) * sxt - sxy * syt, (sxx + lam) * syt - sxy * sxt) / max(det, 1e-6);
    vn = clamp(vn, -4.0, 4.0);
    vn *= smoothstep(0.03, 0.09, length(vn));  // keying and sensor noise is not motion
    float confidence = smoothstep(20.0, 200.0, tr) * warm;

    vec2 nbr = vec2(0.0);
    float wsum = 0.0;
    for (int k = 0; k < 8; ++k) {
        float a = 6.2831853 * float(k) / 8.0;
        vec2 q = uv + vec2(cos(a), sin(a)) * e * 2.5;
        vec4 r = texture(ringTex, q);
        float wm = 0.3 + r.b;  // velocities from inside the body count more
        nbr += r.rg * wm;
        wsum += wm;
    }
    nbr /= wsum;

    float inside = smoothstep(0.3, 0.7, F.g);
    float keep = exp(-dt * mix(4.0, 1.5, inside));
    vec2 vel = mix(mix(nbr, Pp.rg, 0.35) * keep, vn, 0.6 * confidence) * warm;
    vec2 acc = clamp((vel - Pp.rg) / dt, -6.0, 6.0);

    // Semi-implicit Euler: 1.6 Hz, damping ratio 0.35 (a visible overshoot).
    const float k = 101.0;
    float c = 2.0 * 0.35 * sqrt(k);
    vec2 sv = Vp.rg + (-k * Pp.ba - c * Vp.rg - 3.0 * inertia * acc) * dt;
    vec2 D = clamp(Pp.ba + sv * dt, -0.08, 0.08);

    springOut = vec4(sv * warm, F.g, F.a);
    bodyOut = vec4(vel, D * warm);
}
