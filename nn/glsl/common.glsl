// Shared by every tensor pass. A tensor of H x W x C is an RGBA32F texture of
// (W * groups) x H, groups = ceil(C / 4): texel (g * W + x, y) holds channels
// 4g..4g+3 of row y (row 0 = the tensor's first row), lanes past C are zero or
// ignored by every reader. Each pass writes one output texel, through finish().
out vec4 fragColor;

uniform ivec2 outSize;  // output tensor width, height
uniform int activation; // 0 none, 1 relu, 2 relu -1..1, 3 relu6

vec4 activateWith(vec4 v, int code)
{
    if (code == 1) return max(v, 0.0);
    if (code == 2) return clamp(v, -1.0, 1.0);
    if (code == 3) return clamp(v, 0.0, 6.0);
    return v;
}

vec4 activate(vec4 v)
{
    return activateWith(v, activation);
}

// A one-input operator that followed this pass's operator, folded into it so
// the intermediate tensor is never written: 0 none, 1 logistic, 2 relu,
// 3 hard swish. A standalone one is a copy with its post.
uniform int post;

vec4 applyPost(vec4 v)
{
    if (post == 1) return 1.0 / (1.0 + exp(-v));
    if (post == 2) return max(v, 0.0);
    if (post == 3) return v * clamp(v + 3.0, 0.0, 6.0) / 6.0;
    return v;
}

vec4 finish(vec4 v)
{
    return applyPost(activate(v));
}

// An ADD of this pass's result and a tensor of its shape, folded into the pass
// when the result has no other reader: the residual of the models' blocks.
// It is read at this fragment's own texel; the add's activation follows it.
uniform int residualOn;
uniform int residualActivation;
uniform sampler2D residual;

vec4 finishWithResidual(vec4 v)
{
    v = activate(v);
    if (residualOn != 0)
        v = activateWith(v + texelFetch(residual, ivec2(gl_FragCoord.xy), 0), residualActivation);
    return applyPost(v);
}

// This fragment's output position: x, y in the tensor and its channel group.
ivec3 outputTexel()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    int g = p.x / outSize.x;
    return ivec3(p.x - g * outSize.x, p.y, g);
}

vec4 fetch(sampler2D t, int width, int x, int y, int g)
{
    return texelFetch(t, ivec2(g * width + x, y), 0);
}
