// Where a piece appears on screen: perspective about the frame centre, the
// projected velocity, and a bounding radius large enough that stretch,
// expansion, flutter and one frame of travel never reach past it.
uniform float aspect;
uniform float lastDt;
uniform float mStretch, mExpand, mFlutA;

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
