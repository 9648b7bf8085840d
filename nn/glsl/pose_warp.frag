#version 410 core
// A square of the picture into a model's RGB input tensor (one channel group,
// row 0 = the square's top): texel centre (u, v) reads the picture at
// toPicture * (u, v, 1), bilinearly. The detector's letterboxed frame and the
// landmark model's rotated region are both such a square. Samples outside the
// picture read black (the detector's padding) or the nearest edge (the
// region), as the models were fed. Done with texelFetch so the frame's own
// filter settings do not matter.
out vec4 fragColor;
uniform sampler2D frame;  // premultiplied, rows bottom-up
uniform ivec2 outSize;
uniform vec3 rowX, rowY;  // the square's (u, v, 1) to the picture's (x, y), top-left origin
uniform int zeroOutside;
uniform vec2 range;       // value = range.x * colour + range.y

vec4 texelAt(ivec2 p, ivec2 size)
{
    return texelFetch(frame, clamp(p, ivec2(0), size - 1), 0);
}

void main()
{
    vec3 uv = vec3((gl_FragCoord.xy) / vec2(outSize), 1.0);
    vec2 at = vec2(dot(rowX, uv), dot(rowY, uv));
    vec3 colour = vec3(0.0);
    if (zeroOutside == 0 || (all(greaterThanEqual(at, vec2(0.0))) && all(lessThanEqual(at, vec2(1.0))))) {
        ivec2 size = textureSize(frame, 0);
        vec2 s = vec2(at.x, 1.0 - at.y) * vec2(size) - 0.5;
        ivec2 p = ivec2(floor(s));
        vec2 f = s - floor(s);
        vec4 v = mix(mix(texelAt(p, size), texelAt(p + ivec2(1, 0), size), f.x),
                     mix(texelAt(p + ivec2(0, 1), size), texelAt(p + ivec2(1, 1), size), f.x), f.y);
        colour = clamp(v.rgb, 0.0, 1.0);
    }
    fragColor = vec4(range.x * colour + range.y, 0.0);
}
