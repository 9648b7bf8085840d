// Per 16 x 16 tile of the output, the live pieces whose bounding circle
// touches it, as 96 bits in four channels of 24 (exact in a float). The
// composite visits only these, so its cost follows the area pieces cover.
// One more row above the tiles holds the pieces that can cast a contact
// shadow, which the bottom strip of the output visits instead of all 96.
out vec4 fragColor;

uniform vec2 outSize;
uniform float tileRows;

void main()
{
    vec2 t = floor(gl_FragCoord.xy);
    if (t.y >= tileRows) {
        uint casters[4] = uint[4](0u, 0u, 0u, 0u);
        for (int i = 0; i < 96; ++i)
            if (slotTexel(s1Tex, i).x >= 0.001 && slotTexel(s0Tex, i).y - 0.03 < 0.2)
                casters[i / 24] |= 1u << uint(i % 24);
        fragColor = vec4(float(casters[0]), float(casters[1]), float(casters[2]), float(casters[3]));
        return;
    }
    vec2 lo = t * 16.0 / outSize;
    vec2 hi = min((t + 1.0) * 16.0, outSize) / outSize;
    lo.x *= aspect;
    hi.x *= aspect;
    uint bits[4] = uint[4](0u, 0u, 0u, 0u);
    for (int i = 0; i < 96; ++i) {
        if (slotTexel(s1Tex, i).x <= 0.0) continue;
        Projected p = project(slotTexel(s0Tex, i), slotTexel(s2Tex, i), slotTexel(s3Tex, i));
        vec2 d = p.cp - clamp(p.cp, lo, hi);
        // A little slack: the composite's own test decides, this one must never miss.
        float r = p.ext * 1.001 + 1e-4;
        if (dot(d, d) <= r * r) bits[i / 24] |= 1u << uint(i % 24);
    }
    fragColor = vec4(float(bits[0]), float(bits[1]), float(bits[2]), float(bits[3]));
}
