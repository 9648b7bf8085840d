#version 410 core
// Mask field: r the subject mask, a the luma, each averaged over four input
// taps (a small box pre-filter). maskMode: 0 alpha, 1 luma key, 2 full frame.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D inputTexture;
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float maskMode;
uniform float lumaKey;

void main()
{
    vec2 o = fieldTexel * 0.25;
    int mode = int(maskMode + 0.5);
    float m = 0.0;
    float l = 0.0;
    for (int k = 0; k < 4; ++k) {
        vec2 tap = uv + vec2((k & 1) == 0 ? -o.x : o.x, k < 2 ? -o.y : o.y);
        vec4 c = texture(inputTexture, clamp(tap, 0.0, 1.0) * maxUV);
        vec3 s = c.a > 1e-4 ? c.rgb / c.a : vec3(0.0);
        float y = 0.299 * s.r + 0.587 * s.g + 0.114 * s.b;
        float value;
        if (mode == 1)
            value = smoothstep(lumaKey - 0.04, lumaKey + 0.04, y) * (c.a < 1e-4 ? 0.0 : 1.0);
        else if (mode == 2)
            value = 1.0;
        else
            value = c.a;
        m += value;
        l += y * c.a;
    }
    fragColor = vec4(m / 4.0, 0.0, 0.0, l / 4.0);
}
