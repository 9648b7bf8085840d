#version 410 core
// Input stabilisation: steadies the alpha of a keyed input over time. The alpha
// follows at least at rate amin per frame and jumps where it changes a lot;
// colour comes from this frame except where it is (nearly) transparent.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform float amin;
uniform float warm;

void main()
{
    vec4 c = texture(inputTexture, uv);
    vec4 p = texture(prevTex, uv);
    float k = clamp(amin + smoothstep(0.1, 0.45, abs(c.a - p.a)), 0.0, 1.0);
    float as = warm > 0.5 ? mix(p.a, c.a, k) : c.a;
    vec3 s = c.a > 0.02 ? c.rgb / c.a : (p.a > 0.001 ? p.rgb / p.a : vec3(0.0));
    fragColor = vec4(s * as, as);
}
