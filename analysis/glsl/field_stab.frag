#version 410 core
// Temporal low-pass of all four field channels; large changes are followed at once.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D curTex;
uniform sampler2D prevTex;
uniform float amin;
uniform float warm;

void main()
{
    vec4 c = texture(curTex, uv);
    vec4 p = texture(prevTex, uv);
    vec4 a = clamp(amin + smoothstep(0.06, 0.35, abs(c - p)), 0.0, 1.0);
    // p + (c - p) * a keeps a settled value exact (mix may round 1.0 to 0.99999994).
    fragColor = warm > 0.5 ? p + (c - p) * a : c;
}
