// Per 16 x 16 tile of the output, the live pieces whose bounding circle
// touches it, as 96 bits in four channels of 24 (exact in a float). The
// composite visits only these, so its cost follows the area pieces cover.
// One more row above the tiles holds the pieces that can cast a contact
// shadow, which the bottom strip of the output visits instead of all 96.
// A streak shows only along its travel, so for streaks the list also asks
// that the tile come near the streak's own capsule, not just its circle.
out vec4 fragColor;

uniform vec2 outSize;
uniform float tileRows;
uniform float streak;  // 1: the material is a streak without quantisation
uniform float mFlutW;

// Distance from a point to the segment a..b.
float segmentDistance(vec2 c, vec2 a, vec2 b)
{
    vec2 ab = b - a;
    float t = clamp(dot(c - a, ab) / max(dot(ab, ab), 1e-12), 0.0, 1.0);
    return length(c - (a + ab * t));
}

// Whether a streak can show in the tile (centre c, half-diagonal hd): it is
// drawn where its core exceeds 0.0005 (|q.y| < 1.13, -len < q.x < 0.3 len) or
// its end-of-life blob exceeds 0.0014 (within 2 sizes of the centre); the
// composite drops whatever adds less than 0.001.
bool streakReaches(Projected p, float life, vec2 c, float hd)
{
    float endB = 1.0 - smoothstep(0.0, 0.5, life);
    float sz = p.sz0 * (1.0 + mExpand * (1.0 - life)) * (1.0 + 0.35 * endB);
    float blurLen = p.spd * lastDt * 0.5 / max(sz, 1e-4);
    float len = 1.0 + mStretch * p.spd * 14.0 + blurLen;
    vec2 e = p.spd > 1e-4 ? p.vP / p.spd : vec2(0.0, 1.0);
    float flutter = mFlutA / max(mFlutW, 1e-3) * p.persp;
    float r = 2.0 * sz * 1.01 + flutter + 1e-4;
    vec2 a = p.cp - e * (len * sz * 1.01), b = p.cp + e * (0.3 * len * sz * 1.01);
    return segmentDistance(c, a, b) <= r + hd;
}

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
        if (dot(d, d) > r * r) continue;
        if (streak > 0.5 && !streakReaches(p, slotTexel(s1Tex, i).x, 0.5 * (lo + hi), 0.5 * length(hi - lo))) continue;
        bits[i / 24] |= 1u << uint(i % 24);
    }
    fragColor = vec4(float(bits[0]), float(bits[1]), float(bits[2]), float(bits[3]));
}
