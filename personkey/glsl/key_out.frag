#version 410 core
// The key's output over the host's viewport: the input's colour with the
// matte as alpha (premultiplied, as the next effect takes it), or the matte
// alone to look at. The matte is the chosen model's, at the picture's size.
out vec4 fragColor;
uniform vec2 origin;       // the viewport's corner in the host's framebuffer
uniform vec2 size;         // the viewport's size
uniform vec2 maxUV;        // the share of the input texture the picture covers
uniform float edge;        // 1: the model's own edge; towards 0, a cut at one half
uniform int showMatte;
uniform sampler2D source;  // the host's input, premultiplied, rows bottom-up
uniform sampler2D matte;   // the matte, grey, rows bottom-up
void main()
{
    vec2 uv = (gl_FragCoord.xy - origin) / size;
    float m = clamp((texture(matte, uv).r - 0.5) / edge + 0.5, 0.0, 1.0);
    if (showMatte != 0) {
        fragColor = vec4(vec3(m), 1.0);
        return;
    }
    vec4 c = texture(source, uv * maxUV);
    vec3 straight = c.a > 0.0 ? c.rgb / c.a : vec3(0.0);
    fragColor = vec4(straight * m, m);
}
