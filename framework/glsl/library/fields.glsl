// Field and memory access. Filtered reads clamp the position to 0..1; cell
// reads clamp the texel index instead, for per-cell data.
vec4 motionAt(vec2 p) { return texture(motionField, clamp(p, 0.0, 1.0)); }
vec2 bodyVel(vec2 p) { return texture(physField, clamp(p, 0.0, 1.0)).rg; }
vec2 inertiaD(vec2 p) { return texture(physField, clamp(p, 0.0, 1.0)).ba; }

vec4 echoAt(int i, vec2 p)
{
    vec2 q = clamp(p, 0.0, 1.0);
    if (i == 0) return texture(echoTex0, q);
    if (i == 1) return texture(echoTex1, q);
    if (i == 2) return texture(echoTex2, q);
    return texture(echoTex3, q);
}

vec4 stateAt(vec2 p) { return texture(stateTex, clamp(p, 0.0, 1.0)); }
vec4 stateCell(vec2 p)
{
    ivec2 size = textureSize(stateTex, 0);
    return texelFetch(stateTex, clamp(ivec2(p * vec2(size)), ivec2(0), size - 1), 0);
}

vec4 preAt(vec2 p) { return texture(preTex, clamp(p, 0.0, 1.0)); }
vec4 preCell(vec2 p)
{
    ivec2 size = textureSize(preTex, 0);
    return texelFetch(preTex, clamp(ivec2(p * vec2(size)), ivec2(0), size - 1), 0);
}

vec4 field(vec2 p) { return texture(maskField, clamp(p, 0.0, 1.0)); }
