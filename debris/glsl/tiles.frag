// Per tile of the output, the live pieces whose bounding circle touches it,
// as 96 bits in four channels of 24 (exact in a float). The composite visits
// only these, so its cost follows the area pieces cover.
// One more row above the tiles holds, per column, the pieces whose contact
// shadow can show there, which the bottom strip visits instead of all 96; the
// row above that, how far from the floor line (in height) any of them can show.
// A streak shows only along its travel, so for streaks the list also asks
// that the tile come near the streak's own capsule, not just its circle.
// Made in two levels: coarse tiles test all 96 slots, fine tiles only those
// their coarse tile lists (a piece that touches a tile touches the tile around it).
out vec4 fragColor;

uniform vec2 outSize;
uniform float tileSize;  // pixels
uniform float tileRows;
uniform float streak;  // 1: the material is a streak without quantisation
uniform sampler2D parentTex;
uniform float parentScale;  // fine tiles per coarse tile along each axis; 0: no parent, every slot a candidate
uniform float parentRows;

void main()
{
    vec2 t = floor(gl_FragCoord.xy);
    vec2 lo = t * tileSize / outSize;
    vec2 hi = min((t + 1.0) * tileSize, outSize) / outSize;
    lo.x *= aspect;
    hi.x *= aspect;
    // The candidates: the coarse tile's list (or, in the caster row, its column's), or every slot.
    int scale = int(parentScale);
    ivec2 parent = scale > 0 ? ivec2(int(t.x) / scale, t.y >= tileRows ? int(parentRows) : int(t.y) / scale) : ivec2(0);
    uvec4 candidates = scale > 0 ? uvec4(texelFetch(parentTex, parent, 0)) : uvec4(16777215u);
    int n = bitCount(candidates.x) + bitCount(candidates.y) + bitCount(candidates.z) + bitCount(candidates.w);
    if (t.y >= tileRows) {
        // The casters whose shadow can pass the cut somewhere in this column:
        // the shadow falls off like exp(-(dx^2 + (5 dy)^2) / D) x H around the floor line.
        uint casters[4] = uint[4](0u, 0u, 0u, 0u);
        float reachY = 0.0;
        for (int k = 0; k < n; ++k) {
            int i = nextSlot(candidates);
            vec4 S0 = slotTexel(s0Tex, i);
            float hgt = S0.y - 0.03;
            if (slotTexel(s1Tex, i).x < 0.001 || hgt >= 0.2) continue;
            float H = exp(-max(hgt, 0.0) * 12.0) * 0.5;
            if (H <= kShadowCut) continue;
            Projected p = project(S0, slotTexel(s2Tex, i), slotTexel(s3Tex, i));
            float reach2 = max(p.sz0 * p.sz0 * 2.0, 1e-6) * log(H / kShadowCut);
            float dx = p.cp.x - clamp(p.cp.x, lo.x, hi.x);
            if (dx * dx > reach2 * 1.01 + 1e-6) continue;
            casters[i / 24] |= 1u << uint(i % 24);
            reachY = max(reachY, sqrt(reach2 * 1.01 + 1e-6) * 0.2 * 1.01);
        }
        if (t.y > tileRows)
            fragColor = vec4(reachY, 0.0, 0.0, 0.0);
        else
            fragColor = vec4(float(casters[0]), float(casters[1]), float(casters[2]), float(casters[3]));
        return;
    }
    uint bits[4] = uint[4](0u, 0u, 0u, 0u);
    for (int k = 0; k < n; ++k) {
        int i = nextSlot(candidates);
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
