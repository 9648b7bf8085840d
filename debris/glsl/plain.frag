// The composite where no piece and no shadow can reach: the effect's output,
// clamped to valid premultiplied colour exactly as the composite clamps it.
out vec4 fragColor;

uniform sampler2D fxTex;
uniform vec2 outOrigin;
uniform vec2 outSize;

void main()
{
    vec4 f = texture(fxTex, (gl_FragCoord.xy - outOrigin) / outSize);
    float a = clamp(f.a, 0.0, 1.0);
    fragColor = vec4(clamp(f.rgb, 0.0, a), a);
}
