// The pieces and the effect's output together: pieces flying at the camera in
// front of the performer, all others behind it; perspective, one frame of
// motion blur, the material's outline, key and bounce light, end-of-life blur,
// depth haze, glow and a soft contact shadow near the floor.
out vec4 fragColor;

uniform sampler2D fxTex;
uniform sampler2D atlasTex;
uniform sampler2D tileTex;
uniform float useTiles;
uniform vec2 outOrigin;  // of the viewport in the framebuffer
uniform vec2 outSize;
uniform float listTile;  // pixels per tile of the lists
uniform float tileRows;
uniform float ptime;
uniform float mLife, mTwinkle, mAdditive, mQuant;
// mShape, the outline, is a constant of each program.

// Set from the pixel, not interpolated, so that whichever geometry covers a
// pixel (the screen, or its tile) it gets the same value.
vec2 uv;

const vec3 Lk = vec3(-0.4472, 0.6202, 0.6202);

vec3 unpm(vec4 c, vec3 d) { return c.a > 1e-3 ? c.rgb / c.a : d; }

// Defined everywhere and the same on every platform.
float satan(float y, float x) { return abs(x) + abs(y) < 1e-20 ? 0.0 : atan(y, x); }

vec4 front = vec4(0.0), back = vec4(0.0);
vec3 glowF = vec3(0.0), glowB = vec3(0.0);
vec3 env;
bool envReady = false;

// Bounce light from the surrounding effect; only pixels where a lit piece shows need it.
void ensureEnv()
{
    if (envReady) return;
    envReady = true;
    vec2 ox = vec2(0.05 / aspect, 0.0), oy = vec2(0.0, 0.05);
    vec4 envS = texture(fxTex, uv + ox) + texture(fxTex, uv - ox) + texture(fxTex, uv + oy) + texture(fxTex, uv - oy);
    env = unpm(envS * 0.25, vec3(0.0)) * min(envS.a * 0.25 + 0.15, 1.0);
}

vec4 atlasAt(vec2 tile, vec2 q) { return texture(atlasTex, (tile + q) / vec2(12.0, 8.0)); }
vec4 atlasCentre(vec2 tile) { return atlasAt(tile, vec2(0.5)); }

void contactShadow(int i, vec2 P, inout float floorShadow)
{
    vec4 S0 = slotTexel(s0Tex, i);
    float hgt = S0.y - 0.03;
    if (hgt >= 0.2 || slotTexel(s1Tex, i).x < 0.001) return;
    Projected p = project(S0, slotTexel(s2Tex, i), slotTexel(s3Tex, i));
    vec2 sp = vec2(P.x - p.cp.x, (P.y - 0.03) * 5.0);
    float shade = exp(-dot(sp, sp) / max(p.sz0 * p.sz0 * 2.0, 1e-6)) * exp(-max(hgt, 0.0) * 12.0) * 0.5;
    if (shade > kShadowCut) floorShadow = max(floorShadow, shade);
}

void drawSlot(int i, vec2 P)
{
    vec4 S1 = slotTexel(s1Tex, i);
    float life = S1.x;
    if (life <= 0.0) return;
    vec4 S0 = slotTexel(s0Tex, i);
    vec4 S2 = slotTexel(s2Tex, i);
    vec4 S3 = slotTexel(s3Tex, i);
    Projected p = project(S0, S2, S3);
    vec2 dp0 = P - p.cp;
    if (dot(dp0, dp0) > p.ext * p.ext) return;
    // A streak shows only along its travel; elsewhere in its circle it adds nothing.
    if (mShape == 6 && mQuant < 0.5 && !streakReaches(p, life, P, 0.0)) return;

    float z = S3.x;
    float age = (1.0 - life) * mLife;
    float ph = S2.y;
    float endB = 1.0 - smoothstep(0.0, 0.5, life);
    float sz = p.sz0 * (1.0 + mExpand * (1.0 - life)) * (1.0 + 0.35 * endB);

    vec2 dp = dp0 - vec2(mFlutA / max(mFlutW, 1e-3) * sin(mFlutW * age + ph), 0.0) * p.persp;
    float blurLen = p.spd * lastDt * 0.5 / max(sz, 1e-4);
    if (p.spd > 1e-4 && mShape != 3 && mShape != 6) {
        vec2 e = p.vP / p.spd;
        dp -= e * dot(dp, e) * (1.0 - 1.0 / (1.0 + blurLen));  // squeeze along the travel
    }
    if (mQuant > 0.5) {
        float q = max(sz, 0.004);
        dp = P - (floor(p.cp / q) + 0.5) * q;
    }

    float angle = S1.z + (mFlutW > 0.0 ? 0.7 * sin(mFlutW * age + ph * 1.3) : 0.0);
    float flip = S3.z + (mFlutW > 0.0 ? 0.9 * sin(mFlutW * 0.7 * age + ph) : 0.0);
    float ct = cos(flip);
    // Edge-on the flip foreshortens the piece; leaves glide mostly face-on.
    float fore = max(abs(ct), mShape == 2 ? 0.38 : 0.2);
    float ca = cos(angle), sa = sin(angle);
    vec2 l = vec2(ca * dp.x + sa * dp.y, -sa * dp.x + ca * dp.y) / sz;
    vec2 lf = vec2(l.x / fore, l.y);
    vec3 n = normalize(vec3(ca * sin(flip), sa * sin(flip), ct));
    float dif = abs(dot(n, Lk));
    float backside = ct < 0.0 ? 0.62 : 1.0;

    vec2 tile = vec2(float(i % 12), float(i / 12));
    vec2 tuv = clamp(lf * 0.5 + 0.5, 0.02, 0.98);
    float m = 0.0, emissive = 0.0, thick = 0.0;
    vec4 c = vec4(0.0);

    if (mShape == 0) {
        // Irregular flake.
        float th = satan(lf.y, lf.x);
        float rr = 0.72 + 0.14 * sin(3.0 * th + ph) + 0.08 * sin(5.0 * th + 1.7 * ph);
        float r = length(lf);
        m = 1.0 - smoothstep(rr - 0.06, rr, r);
        thick = smoothstep(rr - 0.12 - (1.0 - fore) * 0.25, rr - 0.04, r) * 0.35;
        c = atlasAt(tile, tuv);
    } else if (mShape == 1) {
        // Cut polygon of 3, 4 or 5 sides; the polished cut edge catches light.
        float nn = 3.0 + floor(fract(ph * 0.37) * 3.0);
        float th = satan(lf.y, lf.x) + ph;
        float rp = cos(3.14159 / nn) / cos(mod(th, 6.28318 / nn) - 3.14159 / nn);
        float r = length(lf);
        m = 1.0 - smoothstep(0.82 * rp - 0.03, 0.82 * rp, r);
        thick = smoothstep(0.82 * rp - 0.1 - (1.0 - fore) * 0.35, 0.82 * rp - 0.02, r);
        c = atlasAt(tile, tuv);
        c.rgb += 0.3 * thick * c.a;
    } else if (mShape == 2) {
        // Leaf with a midrib.
        float w = 0.42 * pow(max(1.0 - lf.y * lf.y, 0.0), 0.7);
        m = (1.0 - smoothstep(w - 0.05, w, abs(lf.x))) * (abs(lf.y) <= 1.0 ? 1.0 : 0.0);
        thick = smoothstep(w - 0.1, w - 0.02, abs(lf.x)) * 0.25;
        c = atlasAt(tile, tuv);
        c.rgb *= 0.85 + 0.3 * smoothstep(-0.4, 0.4, lf.x);
        c.rgb += vec3(0.12, 0.14, 0.05) * exp(-lf.x * lf.x * 90.0) * c.a;
    } else if (mShape == 3) {
        // A little glassy sphere stretched along its travel: clear body, bright
        // rim where it reflects the room.
        vec2 e = p.spd > 1e-4 ? p.vP / p.spd : vec2(0.0, -1.0);
        vec2 q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / sz;
        q.x /= 1.0 + mStretch * p.spd * 8.0 + blurLen;
        float r = length(q);
        m = 1.0 - smoothstep(0.85, 1.0, r);
        ensureEnv();
        vec3 body = unpm(atlasCentre(tile), vec3(0.6));
        vec3 nd = vec3(q * 0.9, sqrt(max(1.0 - dot(q, q) * 0.81, 0.0)));
        float fr = pow(1.0 - nd.z, 3.0);
        vec3 col = mix(body * 1.05 + 0.08, env + body * 0.6 + 0.25, fr);
        col += 1.6 * pow(max(dot(reflect(-Lk, nd), vec3(0.0, 0.0, 1.0)), 0.0), 50.0);
        c = vec4(col, 0.85 + 0.15 * fr);
    } else if (mShape == 4) {
        // Three soft lobes that roll around each other.
        float rot = age * (0.6 + 0.4 * fract(ph));
        vec2 o1 = vec2(cos(ph + rot), sin(ph + rot)) * 0.45;
        vec2 o2 = vec2(cos(1.7 * ph - rot), sin(1.7 * ph - rot)) * 0.4;
        vec2 d1 = l - o1, d2 = l - o2;
        m = (exp(-2.2 * dot(l, l)) + 0.7 * exp(-3.0 * dot(d1, d1)) + 0.6 * exp(-3.5 * dot(d2, d2))) * 0.32;
        c = vec4(unpm(atlasAt(tile, clamp(l * 0.15 + 0.5, 0.02, 0.98)), vec3(0.5)), 1.0);
        emissive = mAdditive;
    } else if (mShape == 5) {
        // A twinkling star.
        float tw = 0.55 + 0.45 * sin(ptime * (14.0 + 10.0 * fract(ph)) + 5.0 * ph);
        m = (exp(-14.0 * dot(l, l)) +
             (exp(-22.0 * abs(l.x)) * exp(-1.5 * l.y * l.y) + exp(-22.0 * abs(l.y)) * exp(-1.5 * l.x * l.x)) * 0.5) *
            mix(1.0, tw, mTwinkle);
        c = vec4(mix(unpm(atlasCentre(tile), vec3(1.0)), vec3(1.0), 0.35) * 1.6, 1.0);
        emissive = 1.0;
    } else if (mShape == 6) {
        // A streak behind the travel that cools from white through orange to red.
        vec2 e = p.spd > 1e-4 ? p.vP / p.spd : vec2(0.0, 1.0);
        vec2 q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / sz;
        float len = 1.0 + mStretch * p.spd * 14.0 + blurLen;
        float along = clamp(q.x / len, -1.0, 0.3);
        m = exp(-6.0 * q.y * q.y) * smoothstep(-1.0, -0.2, along) * (1.0 - smoothstep(0.0, 0.3, q.x / len));
        m *= mix(1.0, 0.7 + 0.3 * sin(30.0 * ptime + 7.0 * ph), mTwinkle);
        float cool = smoothstep(0.0, 1.0, age / max(mLife, 1e-3));
        c = vec4(mix(mix(unpm(atlasCentre(tile), vec3(1.0, 0.7, 0.3)), vec3(1.0, 0.95, 0.8), 0.4) * 1.8, vec3(1.0, 0.35, 0.08),
                     cool * 0.6),
                 1.0);
        emissive = 1.0;
    } else if (mShape == 7) {
        // A round grain.
        m = 1.0 - smoothstep(0.7, 1.0, length(l));
        c = vec4(unpm(atlasCentre(tile), vec3(0.7)) * (0.8 + 0.4 * h21(float(i), 3.0)), 1.0);
    } else {
        // A square block that flickers.
        if (h21(float(i), floor(ptime * 15.0)) < 0.18) return;
        vec2 lq = dp / sz;
        float mx = max(abs(lq.x), abs(lq.y));
        m = mx <= 0.7 ? 1.0 : 0.0;
        thick = mx >= 0.55 ? 0.4 : 0.0;
        c = atlasAt(tile, clamp(lq * 0.5 + 0.5, 0.02, 0.98));
    }

    if (mShape == 4) {
        float grow = 1.0 + mExpand * (1.0 - life);
        m /= grow * grow;  // the same mass over a growing area
    }
    if (mShape == 5) m += 0.18 / (1.0 + 10.0 * dot(l, l));

    // End of life: the edges melt into a blur while the piece fades.
    float rb = length(lf);
    float blob = exp(-rb * rb * 1.6) * 0.85;
    m = mix(m, min(m, blob) + blob * 0.35, endB) * (1.0 - 0.85 * endB);

    float dof = clamp(abs(z) * 0.35, 0.0, 0.6);
    m *= 1.0 - dof * 0.35;
    m *= smoothstep(0.0, 0.3, life) / (1.0 + blurLen * 0.3);
    if (m <= 0.001) return;

    // The colour, only for pieces that show (the coverage above never reads it).
    if (emissive < 0.5 && mShape != 3) {
        ensureEnv();
        vec3 alb = unpm(c, vec3(0.5));
        float nearFloor = exp(-max(S0.y - 0.03, 0.0) * 10.0);
        vec3 floorBounce = unpm(texture(fxTex, vec2(uv.x, 0.04)), env) * 0.25 * nearFloor;  // light bounced up from the floor
        vec3 col = alb * (0.34 + 0.8 * dif) * backside + env * alb * 0.45 + floorBounce * alb;
        col = mix(col, col * 0.55, thick);  // the side face is in shade
        if (mShape == 1 || mShape == 3 || mShape == 8)
            col += 0.8 * pow(max(dot(reflect(-Lk, n), vec3(0.0, 0.0, 1.0)), 0.0), 40.0);
        c = vec4(min(col, vec3(1.0)) * c.a, c.a);
    }
    c.rgb *= 0.72 + 0.56 * fract(ph * 3.17);  // every piece a little brighter or darker

    if (z > 0.0) c.rgb *= 1.0 - clamp(z * 0.18, 0.0, 0.45);  // far pieces hazier and dimmer

    bool isFront = z < -0.05;
    if (emissive > 0.0) {
        if (isFront)
            glowF += c.rgb * m * emissive;
        else
            glowB += c.rgb * m * emissive;
        c *= 1.0 - emissive;
    }
    c *= m;
    if (isFront)
        front = c + front * (1.0 - c.a);
    else
        back = c + back * (1.0 - c.a);
}

void main()
{
    uv = (gl_FragCoord.xy - outOrigin) / outSize;
    vec4 f = texture(fxTex, uv);
    vec2 P = vec2(uv.x * aspect, uv.y);

    float floorShadow = 0.0;
    // Each list is walked in one loop over its set bits, low words and low bits
    // first (slot order): a renderer that always runs a loop body once pays
    // for one empty visit, not for four.
    if (uv.y < 0.08) {
        // Without the tile masks every slot is a possible caster.
        int column = int(gl_FragCoord.x - outOrigin.x) / int(listTile);
        uvec4 casters = useTiles > 0.5 ? uvec4(texelFetch(tileTex, ivec2(column, int(tileRows)), 0)) : uvec4(16777215u);
        // Only rows near the floor line can be shaded; elsewhere in the strip no shadow passes the cut.
        bool near = useTiles < 0.5 || abs(P.y - 0.03) <= texelFetch(tileTex, ivec2(column, int(tileRows) + 1), 0).r;
        int n = near ? bitCount(casters.x) + bitCount(casters.y) + bitCount(casters.z) + bitCount(casters.w) : 0;
        for (int k = 0; k < n; ++k) contactShadow(nextSlot(casters), P, floorShadow);
    }

    uvec4 bits = useTiles > 0.5 ? uvec4(texelFetch(tileTex, ivec2(gl_FragCoord.xy - outOrigin) / int(listTile), 0)) : uvec4(16777215u);
    int n = bitCount(bits.x) + bitCount(bits.y) + bitCount(bits.z) + bitCount(bits.w);
    for (int k = 0; k < n; ++k) drawSlot(nextSlot(bits), P);

    vec4 gB = vec4(glowB, clamp(max(glowB.r, max(glowB.g, glowB.b)), 0.0, 1.0));
    vec4 gF = vec4(glowF, clamp(max(glowF.r, max(glowF.g, glowF.b)), 0.0, 1.0));
    vec4 behind = back + gB * (1.0 - back.a);
    behind += vec4(0.0, 0.0, 0.0, floorShadow) * (1.0 - behind.a);  // the shadow is black
    vec4 res = f + behind * (1.0 - f.a);
    vec4 infront = front + gF * (1.0 - front.a);
    vec4 o = infront + res * (1.0 - infront.a);
    o.a = clamp(o.a, 0.0, 1.0);
    fragColor = vec4(clamp(o.rgb, 0.0, o.a), o.a);
}
