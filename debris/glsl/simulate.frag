// One frame of the debris: every slot's new state from the current state, the
// fields and the material. Four passes of this program each write one stage;
// the update is a pure function of its inputs, so all four agree.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;
uniform sampler2D physTex;
uniform sampler2D fieldTex;
uniform sampler2D motionTex;
uniform float useMotion;
uniform float dt;
uniform float amount;
uniform float inertia;
uniform float seed;
uniform float stage;
uniform float aspect;
uniform float mG, mTau, mInherit, mPop, mSpin, mLife, mSizeMin, mSizeMax, mSpawn, mDrip, mTurb, mSizeBy, mRest,
    mFric;
uniform float mCollide;
uniform float mFloor;

void main()
{
    int i = int(gl_FragCoord.x);
    float fi = float(i);
    vec4 S0 = slotTexel(s0Tex, i);
    vec4 S1 = slotTexel(s1Tex, i);
    vec4 S2 = slotTexel(s2Tex, i);
    vec4 S3 = slotTexel(s3Tex, i);

    vec2 pos = S0.xy, vel = S0.zw;
    float life = S1.x, grav = S1.y, ang = S1.z, spin = S1.w;
    float size = S2.x, sd = S2.y, lifeS = S2.w > 0.1 ? S2.w : 1.0;
    float z = S3.x, vz = S3.y, tilt = S3.z, tspd = S3.w;
    float spawned = 0.0;

    if (life > 0.0) {
        // Exact solution of linear drag towards the terminal velocity: the path
        // does not depend on the frame rate.
        float sizeMid = (mSizeMin + mSizeMax) * 0.5;
        float tau = mTau * clamp(size / max(sizeMid, 1e-4), 0.35, 2.8);
        float k = exp(-dt / tau);
        vec2 gv = vec2(0.0, -grav * tau);
        vec2 vStart = vel;
        vel = gv + (vStart - gv) * k;
        vel += vec2(h21(fi, seed) - 0.5, h21(seed, fi + 5.0) - 0.5) * mTurb * vec2(1.0 / aspect, 1.0) * sqrt(dt) * 4.0;
        pos += gv * dt + (vStart - gv) * tau * (1.0 - k);
        float age = (1.0 - life) * mLife;

        if (mCollide > 0.0 && age > 0.08 && abs(z) < 0.28) {
            vec4 Fc = texture(fieldTex, pos);
            if (Fc.r > 0.5) {
                vec2 gn = vec2(texture(fieldTex, pos + vec2(0.004, 0.0)).b - texture(fieldTex, pos - vec2(0.004, 0.0)).b,
                               texture(fieldTex, pos + vec2(0.0, 0.004)).b - texture(fieldTex, pos - vec2(0.0, 0.004)).b);
                vec2 gP = vec2(gn.x / aspect, gn.y);
                float gl = length(gP);
                if (gl > 1e-6) {
                    vec2 n = -gP / gl;
                    vec2 vP = vec2(vel.x * aspect, vel.y);
                    vec2 bP = 1.6 * texture(physTex, pos).rg;
                    bP.x *= aspect;
                    vec2 vr = vP - bP;
                    float vn = dot(vr, n);
                    if (vn < 0.0) {
                        vec2 vt = vr - vn * n;
                        float r = mRest * mCollide;
                        float fr = mFric * mCollide;
                        vr = -r * vn * n + vt * (1.0 - fr);
                        spin += (vt.x * n.y - vt.y * n.x) * 40.0 * fr;  // grazing hits make it tumble
                        tspd += abs(vn) * 6.0 * fr;
                        vP = bP + vr;
                        vel = vec2(vP.x / aspect, vP.y);
                    }
                    float pen = max((Fc.g - 0.5) * 0.03, 0.0) + 0.004;
                    pos += vec2(n.x / aspect, n.y) * pen * mCollide;
                }
            }
        }

        if (mFloor > 0.5 && mCollide > 0.0 && grav > 0.05) {
            float fy = 0.03 + size * 0.5;
            if (pos.y < fy) {
                pos.y = fy;
                if (vel.y < 0.0) {
                    vel.y = -vel.y * mRest;
                    if (vel.y < 0.06) vel.y = 0.0;  // settled
                    vel.x *= 1.0 - mFric * 0.7;
                    spin *= 0.4;
                    tspd *= 0.3;
                }
                vel.x *= exp(-dt * 6.0 * mFric);
                tilt = mix(tilt, floor(tilt / 3.14159 + 0.5) * 3.14159, 0.25);  // lie down flat
            }
        }

        if (mCollide > 0.0) {
            if (pos.x < 0.0 && vel.x < 0.0) {
                pos.x = 0.0;
                vel.x = -vel.x * mRest;
            }
            if (pos.x > 1.0 && vel.x > 0.0) {
                pos.x = 1.0;
                vel.x = -vel.x * mRest;
            }
        }

        vz *= k;
        z = clamp(z + vz * dt, -1.1, 3.0);

        ang += spin * dt;
        spin *= exp(-dt / 1.5);
        tilt += tspd * dt;
        tspd *= exp(-dt / 2.0);

        life -= dt / (mLife * lifeS);
        if (pos.x < -0.2 || pos.x > 1.2 || pos.y < -0.2 || pos.y > 1.35) life = 0.0;
    } else if (h21(fi, seed) < min(amount * 0.6 * mSpawn, 0.95)) {
        for (int k = 0; k < 24; ++k) {
            float fk = float(k);
            vec2 c = vec2(h21(fi * 1.37 + fk, seed * 1.1), h21(fk * 2.11 + fi, seed * 1.7 + 3.0));
            vec2 bv = 1.6 * texture(physTex, c).rg;
            float spd = length(bv * vec2(aspect, 1.0));
            float edge = 1.0 - abs(texture(fieldTex, c).b - 0.5) * 2.0;
            float mot = useMotion > 0.5 ? texture(motionTex, c).r : 1.0;
            if (edge < 0.35 || mot < 0.3 || texture(fxTex, c).a < 0.6) continue;
            vec2 gn = vec2(texture(fieldTex, c + vec2(0.004, 0.0)).b - texture(fieldTex, c - vec2(0.004, 0.0)).b,
                           texture(fieldTex, c + vec2(0.0, 0.004)).b - texture(fieldTex, c - vec2(0.0, 0.004)).b);
            float gnl = length(gn);
            vec2 nout = gnl > 1e-5 ? -gn / gnl : vec2(0.0);
            bool drip = mDrip > 0.0 && nout.y < -0.55 && spd < 0.15;  // slow underside of the body
            if (spd < 0.15 && !drip) continue;
            if (drip && h21(fi + 3.0, seed * 2.3) > 0.25) continue;

            vec4 hh = vec4(h21(fi, seed + 7.0), h21(fi + 9.0, seed), h21(seed, fi * 3.0), h21(seed * 0.7, fi + 11.0));
            float strong = smoothstep(0.15, 1.2, spd);
            pos = c;
            life = 1.0;
            z = 0.0;
            ang = 0.0;
            tilt = 0.0;
            spawned = 1.0;
            vec2 B = bv * mInherit * inertia;
            if (drip) {
                vel = vec2(0.0, -0.05);
                vz = 0.0;
            } else {
                vel = B + nout * (mPop * (0.6 + 0.8 * hh.z) * (0.5 + strong)) * vec2(1.0 / aspect, 1.0) * inertia +
                      vec2(hh.x - 0.5, hh.y - 0.5) * vec2(0.14 / aspect, 0.14) * (0.5 + strong);
                vz = (hh.w - 0.5) * 2.0 * (mPop * 1.8 + 0.15) * (0.4 + strong) * inertia;  // some fly at the camera
            }
            grav = mG >= 0.0 && mG < 0.5 ? 0.02 + 0.12 * hh.x : mG * (0.8 + 0.4 * hh.x);
            spin = (hh.y - 0.5) * 2.0 * mSpin * (0.5 + strong);
            tspd = (hh.z - 0.5) * 2.0 * (mSpin * 1.2 + 0.4) * (0.4 + strong);

            // Violent moves: bigger chunks (or smaller drops); a wide log-normal
            // spread gives many tiny bits and a few big ones.
            float sMid = (mSizeMin + mSizeMax) * 0.5;
            float target = mSizeBy >= 0.0 ? mSizeMax : mSizeMin;
            size = mix(sMid, target, strong * abs(mSizeBy)) * (0.65 + 0.7 * hh.z);
            size *= exp((hh.w - 0.5) * 1.9);
            size = clamp(size, mSizeMin * 0.4, mSizeMax * 2.0);

            // Light pieces are flung harder, heavy ones lag.
            float massK = clamp(size / max(sMid, 1e-4), 0.4, 2.5);
            if (!drip) vel = (vel - B) / sqrt(massK) + B * (0.7 + 0.6 * fract(hh.y * 5.3));

            lifeS = 0.6 + 0.8 * fract(hh.x * 7.31 + hh.w);
            sd = hh.x * 97.0;
            break;
        }
    }

    if (stage < 0.5)
        fragColor = vec4(pos, vel);
    else if (stage < 1.5)
        fragColor = vec4(max(life, 0.0), grav, ang, spin);
    else if (stage < 2.5)
        fragColor = vec4(size, sd, spawned, lifeS);
    else
        fragColor = vec4(z, vz, tilt, tspd);
}
