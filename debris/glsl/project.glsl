// Where a piece appears on screen: perspective about the frame centre, the
// projected velocity, and a bounding radius large enough that stretch,
// expansion, flutter and one frame of travel never reach past it.
uniform float aspect;
uniform float lastDt;
uniform float mStretch, mExpand, mFlutA, mFlutW;

const float DCAM = 2.0;
// A contact shadow lighter than this is not drawn (a quarter of an 8-bit step),
// so that the strip visits only the pieces whose shadow reaches its column.
const float kShadowCut = 1.0 / 1024.0;

struct Projected {
    float persp;
    vec2 cp;
    vec2 vP;
    float spd;
    float sz0;
    float ext;
};

Projected project(vec4 S0, vec4 S2, vec4 S3)
{
    Projected p;
    vec2 C = vec2(aspect * 0.5, 0.5);
    p.persp = DCAM / max(DCAM + S3.x, 0.35);
    p.cp = C + (vec2(S0.x * aspect, S0.y) - C) * p.persp;
    p.vP = vec2(S0.z * aspect, S0.w) * p.persp;
    p.spd = length(p.vP);
    p.sz0 = S2.x * p.persp;
    p.ext = p.sz0 * (1.0 + mStretch * p.spd * 8.0) * (1.0 + mExpand) * 1.7 + mFlutA * 0.2 + p.spd * lastDt * 1.5;
    return p;
}

// Distance from a point to the segment a..b.
float segmentDistance(vec2 c, vec2 a, vec2 b)
{
    vec2 ab = b - a;
    float t = clamp(dot(c - a, ab) / max(dot(ab, ab), 1e-12), 0.0, 1.0);
    return length(c - (a + ab * t));
}

// Whether a streak can show within hd of the point c (a tile's centre and
// half-diagonal, or a pixel with hd 0): it is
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
