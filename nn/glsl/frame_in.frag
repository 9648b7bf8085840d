#version 410 core
// A frame as GL holds it (rows bottom-up, any size) to the input tensor:
// bilinear with half-pixel centres, clamped at the edges, tensor row 0 = the
// picture's top. Done by hand so the frame's own filter settings do not matter.
uniform sampler2D frame;

vec4 texelAt(ivec2 p, ivec2 size)
{
    return texelFetch(frame, clamp(p, ivec2(0), size - 1), 0);
}

void main()
{
    ivec3 o = outputTexel();
    ivec2 size = textureSize(frame, 0);
    vec2 uv = vec2((float(o.x) + 0.5) / float(outSize.x), 1.0 - (float(o.y) + 0.5) / float(outSize.y));
    vec2 s = uv * vec2(size) - 0.5;
    ivec2 p = ivec2(floor(s));
    vec2 f = s - floor(s);
    vec4 v = mix(mix(texelAt(p, size), texelAt(p + ivec2(1, 0), size), f.x),
                 mix(texelAt(p + ivec2(0, 1), size), texelAt(p + ivec2(1, 1), size), f.x), f.y);
    fragColor = vec4(clamp(v.rgb, 0.0, 1.0), 0.0);
}
