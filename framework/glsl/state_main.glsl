void main()
{
    fxUV = i_uv;
    fxUV0 = i_uv;
    fragColor = clamp(fxState(i_uv / maxUV), vec4(0.0), vec4(65000.0));
}
