#version 410 core
// The person mask in time. A model run on each frame alone flickers at the
// body's edge and in the background, and debris breaks off wherever the mask
// moves: small changes are averaged over a few frames, a large one (the person
// really moved) is followed at once, so the matte never trails the body.
out vec4 fragColor;
uniform sampler2D raw;       // this frame's mask, tensor row 0 = the picture's top
uniform sampler2D previous;  // the smoothed mask of the frame before
uniform float fresh;         // 1: no history (the first frame, or after a cut)
uniform float settle;        // the share of a small change taken per frame
void main()
{
    ivec2 texel = ivec2(gl_FragCoord.xy);
    float now = clamp(texelFetch(raw, texel, 0).r, 0.0, 1.0);
    float before = texelFetch(previous, texel, 0).r;
    float change = abs(now - before);
    float rate = mix(settle, 1.0, smoothstep(0.2, 0.5, change));
    // Where the model is sure there is no one, no one is kept: a cut to an
    // empty stage leaves no ghost of the body that was there.
    rate = now < 0.02 ? 1.0 : rate;
    // Without history the previous mask is not mixed in at all: a target
    // never written may hold NaN, which a weight of 0 does not remove.
    float value = fresh > 0.5 ? now : mix(before, now, rate);
    fragColor = vec4(value, 0.0, 0.0, 1.0);
}
