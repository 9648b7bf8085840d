#version 410 core
// Each person's mask (the landmark model's logits over its region) put back on
// the picture, united, and smoothed in time, in one pass: a texel of the matte
// takes, per person, the region's mask at M^-1 * (x, y) (nothing outside the
// region), the largest of them, then leans towards the previous matte where
// the model is unsure (a value near 0.5) and keeps a sure value as it is.
out vec4 fragColor;
uniform ivec2 outSize;  // the matte's, row 0 = the picture's top
uniform int people;
uniform sampler2D mask0, mask1, mask2, mask3;  // logits, row 0 = the region's top
uniform vec3 rowU[4], rowV[4];                 // the picture's (x, y, 1) to each region's (u, v)
uniform sampler2D previous;
uniform sampler2D gathered;  // per person (row): texel 1 .r is the presence
uniform float minPresence;   // a region with no more holds nobody: no mask
uniform float fresh;  // 1: no history (the first frame, or after a cut)
uniform float keep;   // how much of the previous matte an unsure value takes

float probability(sampler2D m, ivec2 p, ivec2 size)
{
    return 1.0 / (1.0 + exp(-texelFetch(m, clamp(p, ivec2(0), size - 1), 0).r));
}

float regionMask(sampler2D m, vec3 u, vec3 v, vec3 at, int person)
{
    if (!(texelFetch(gathered, ivec2(1, person), 0).r > minPresence)) return 0.0;
    vec2 q = vec2(dot(u, at), dot(v, at));
    if (any(lessThan(q, vec2(0.0))) || any(greaterThan(q, vec2(1.0)))) return 0.0;
    ivec2 size = textureSize(m, 0);
    vec2 s = q * vec2(size) - 0.5;
    ivec2 p = ivec2(floor(s));
    vec2 f = s - floor(s);
    return mix(mix(probability(m, p, size), probability(m, p + ivec2(1, 0), size), f.x),
               mix(probability(m, p + ivec2(0, 1), size), probability(m, p + ivec2(1, 1), size), f.x), f.y);
}

void main()
{
    vec3 at = vec3(gl_FragCoord.xy / vec2(outSize), 1.0);
    float now = 0.0;
    if (people > 0) now = max(now, regionMask(mask0, rowU[0], rowV[0], at, 0));
    if (people > 1) now = max(now, regionMask(mask1, rowU[1], rowV[1], at, 1));
    if (people > 2) now = max(now, regionMask(mask2, rowU[2], rowV[2], at, 2));
    if (people > 3) now = max(now, regionMask(mask3, rowU[3], rowV[3], at, 3));
    // An entropy-like uncertainty: 1 at 0.5, about 0 near 0 and 1.
    float t = now - 0.5;
    float x = t * t;
    float poly = x * (5.68842 + x * (-0.748699 + x * (-57.8051 + x * (291.309 + x * -624.717))));
    float unsure = 1.0 - min(1.0, poly);
    // Without history the previous matte is not read into the value at all:
    // a target never written may hold NaN, which no weight of 0 removes.
    float value = now;
    if (fresh < 0.5) value += (texelFetch(previous, ivec2(gl_FragCoord.xy), 0).r - now) * unsure * keep;
    fragColor = vec4(value, 0.0, 0.0, 1.0);
}
