// The snapshot atlas: a newborn piece keeps the look of the spot it broke off
// from; every other tile is carried over unchanged.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;
uniform sampler2D prevAtlas;
uniform float aspect;

void main()
{
    vec2 t = floor(uv * vec2(12.0, 8.0));
    int i = int(t.y) * 12 + int(t.x);
    vec4 S2 = slotTexel(s2Tex, i);
    if (S2.z < 0.5) {
        fragColor = texelFetch(prevAtlas, ivec2(gl_FragCoord.xy), 0);
        return;
    }
    vec2 loc = fract(uv * vec2(12.0, 8.0)) * 2.0 - 1.0;
    vec2 c = slotTexel(s0Tex, i).xy;
    fragColor = texture(fxTex, c + loc * S2.x * vec2(1.0 / aspect, 1.0));
}
