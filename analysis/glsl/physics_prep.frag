#version 410 core
// What the flow window of the physics reads at each of its points, stored per
// field texel: the tracking signal, its central differences and the previous
// frame's signal. Bilinear filtering is linear, so interpolating these equals
// differencing the interpolated signal, and the window reads one texel per point.
// Output 1 does the same for the ring of neighbours: the last body velocity and
// the body mask, copied exactly (same format as their sources), one texel per point.
layout(location = 0) out vec4 fragColor;
layout(location = 1) out vec4 ringOut;
uniform sampler2D fieldTex;
uniform sampler2D physTex;
uniform sampler2D physVTex;
uniform vec2 fieldTexel;

// Mostly the soft body mask, with some luma for texture inside the body.
float sig(ivec2 p)
{
    vec4 f = texelFetch(fieldTex, clamp(p, ivec2(0), textureSize(fieldTex, 0) - 1), 0);
    return 0.75 * f.g + 0.25 * f.a;
}

void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    float gx = (sig(p + ivec2(1, 0)) - sig(p - ivec2(1, 0))) / (2.0 * fieldTexel.x);
    float gy = (sig(p + ivec2(0, 1)) - sig(p - ivec2(0, 1))) / (2.0 * fieldTexel.y);
    vec4 v = texelFetch(physVTex, p, 0);
    fragColor = vec4(sig(p), gx, gy, 0.75 * v.b + 0.25 * v.a);
    ringOut = vec4(texelFetch(physTex, p, 0).rg, texelFetch(fieldTex, p, 0).g, 0.0);
}
