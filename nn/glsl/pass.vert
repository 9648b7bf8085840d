#version 410 core
// The tensor passes address texels by gl_FragCoord: the quad needs no uv.
layout(location = 0) in vec4 vPosition;
void main()
{
    gl_Position = vPosition;
}
