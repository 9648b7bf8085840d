#version 410 core
// The vertex stage of every internal pass: uv runs 0..1 over the target.
layout(location = 0) in vec4 vPosition;
layout(location = 1) in vec2 vUV;
out vec2 uv;
void main()
{
    uv = vUV;
    gl_Position = vPosition;
}
