#version 410 core
// Temporal low-pass of all four field channels; large changes are followed at once.
out vec4 fragColor;
uniform sampler2D curTex;
uniform sampler2D prevTex;
uniform float amin;
uniform float warm;

void main()
{
    // Same size as the target: fetch the texel itself, as filtering at texel
    // centres is not exact on every implementation.
    ivec2 texel = ivec2(gl_FragCoord.xy);
    vec4 c = texelFetch(curTex, texel, 0);
    vec4 p = texelFetch(prevTex, texel, 0);
    vec4 a = clamp(amin + smoothstep(0.06, 0.35, abs(c - p)), 0.0, 1.0);
    // Written so that a settled value stays exact and a full follow (a = 1)
    // passes c through unchanged: p + (c - p) can differ from c in the last bit.
    vec4 m = mix(p + (c - p) * a, c, greaterThanEqual(a, vec4(1.0)));
    fragColor = warm > 0.5 ? m : c;
}
