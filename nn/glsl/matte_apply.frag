#version 410 core
// The frame as a keyer hands it over: its colour with the person matte as
// alpha (premultiplied, as the plugin takes it), or the matte alone to look at.
out vec4 fragColor;
uniform vec2 size;         // of the destination
uniform sampler2D source;  // the frame, premultiplied, rows bottom-up
uniform sampler2D matte;   // the smoothed mask, rows top-down, filtered linearly
uniform int showMatte;
void main()
{
    vec2 uv = gl_FragCoord.xy / size;
    float m = texture(matte, vec2(uv.x, 1.0 - uv.y)).r;
    if (showMatte != 0) {
        fragColor = vec4(vec3(m), 1.0);
        return;
    }
    vec4 c = texture(source, uv);
    vec3 straight = c.a > 0.0 ? c.rgb / c.a : vec3(0.0);
    fragColor = vec4(straight * m, m);
}
