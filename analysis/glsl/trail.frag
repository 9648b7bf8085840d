#version 410 core
// Motion trail at input resolution from the two latest stabilised frames:
// isolated changed texels are ignored, three or more in a 3 x 3 neighbourhood count.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D curTex;
uniform sampler2D prevTex;
uniform sampler2D histTex;
uniform vec2 texel;
uniform float thr;
uniform float decay;
uniform float warm;

float luma(vec3 c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

float moving(vec2 q)
{
    vec4 c = texture(curTex, q);
    vec4 p = texture(prevTex, q);
    return max(abs(luma(c.rgb) - luma(p.rgb)), 0.8 * abs(c.a - p.a)) >= thr ? 1.0 : 0.0;
}

void main()
{
    float n = 0.0;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) n += moving(uv + vec2(i, j) * texel);
    float raw = smoothstep(2.5, 5.0, n) * warm;
    float hb = 0.5 * texture(histTex, uv).r +
               0.125 * (texture(histTex, uv + vec2(2.0 * texel.x, 0.0)).r + texture(histTex, uv - vec2(2.0 * texel.x, 0.0)).r +
                        texture(histTex, uv + vec2(0.0, 2.0 * texel.y)).r + texture(histTex, uv - vec2(0.0, 2.0 * texel.y)).r);
    fragColor = vec4(max(raw, hb * decay), raw, 0.0, 1.0);
}
