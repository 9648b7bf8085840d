// Runs around the effect's own main: inertia displaces the coordinate the body
// reads, then the 3D relief and the motion reveal act on its result.
#if FX_GENERIC_INERTIA
// The displacement low-passed once per frame on the field (large outputs).
vec2 fxInertiaFromField(vec2 uv0) { return texture(inertiaField, clamp(uv0, 0.0, 1.0)).rg; }

// Nine taps on a golden-angle spiral, centre weighted twice.
vec2 fxInertiaSpiral(vec2 uv0)
{
    vec2 sum = 2.0 * inertiaD(uv0);
    for (int k = 1; k < 9; ++k) {
        float angle = 2.39996 * float(k);
        float radius = 0.04 * sqrt(float(k) / 8.0);
        sum += inertiaD(uv0 + vec2(cos(angle) * radius * resolution.y / max(resolution.x, 1.0), sin(angle) * radius));
    }
    return sum / 10.0;
}
#endif

void main()
{
    vec2 uv0 = i_uv / maxUV;
    fxUV = i_uv;
    fxUV0 = i_uv;
#if FX_GENERIC_INERTIA
    if (Inertia > 0.0) {
        // The source is fixed in programs specialised to it, else chosen per frame.
#if FX_INERTIA_SOURCE == 1
        vec2 Dm = fxInertiaSpiral(uv0);
#elif FX_INERTIA_SOURCE == 2
        vec2 Dm = fxInertiaFromField(uv0);
#else
        vec2 Dm = fxInertiaPre > 0.5 ? fxInertiaFromField(uv0) : fxInertiaSpiral(uv0);
#endif
        float dl = length(Dm);
        if (dl > 0.02) Dm *= 0.02 / dl;
        Dm *= smoothstep(0.0015, 0.005, dl);  // no drift at rest
        fxUV = i_uv - Dm * Inertia * maxUV;
    }
#endif
    fxMainQor();
#if FX_MAKE_3D
    if (Studio_3D > 0.001)
        fragColor = make3DPM(fragColor, uv0, Studio_3D * 0.9, Studio_3D * 0.6, Studio_3D * 0.7);
#endif
#if FX_MOTION_REVEAL
    if (Motion_Mode > 0.5 && Motion > 0.001) {
        float mv = smoothstep(0.02, 0.5, texture(revealField, i_uv).r);
        fragColor = mix(dryPM(), fragColor, mix(1.0, mv, Motion));
    }
#endif
}
