#version 410 core
// What the tracking needs of one landmark run, gathered on the GPU so a frame
// reads back one small texture for all its people: texel (0, row) holds the
// two region landmarks (centre x, y, then size point x, y, in the region's
// square), each moved to the weighted centre of its heat map's 7 x 7 window
// when that window is sure enough; texel (1, row) the presence.
out vec4 fragColor;
uniform int row;
uniform sampler2D landmarks;  // 39 x 5 values, four channels per texel
uniform sampler2D heat;       // 64 x 64 x 39 logits, channel groups side by side
uniform sampler2D presence;   // one value
uniform int centre, edge;     // the two landmarks' indices
uniform int size;             // the model's input, in pixels
uniform int heatSize;

float channel(sampler2D t, int c)
{
    return texelFetch(t, ivec2(c / 4, 0), 0)[c % 4];
}

float sigmoid(float x)
{
    return 1.0 / (1.0 + exp(-x));
}

vec2 refined(int landmark)
{
    vec2 n = vec2(channel(landmarks, landmark * 5), channel(landmarks, landmark * 5 + 1)) / float(size);
    vec2 cell = n * float(heatSize);
    if (cell.x <= -1.0 || cell.y <= -1.0) return n;
    ivec2 at = ivec2(cell);  // truncated toward zero, as the model's own decoder does
    if (at.x >= heatSize || at.y >= heatSize) return n;
    int group = landmark / 4, lane = landmark % 4;
    float sum = 0.0, best = 0.0;
    vec2 weighted = vec2(0.0);
    for (int y = max(0, at.y - 3); y <= min(heatSize - 1, at.y + 3); ++y)
        for (int x = max(0, at.x - 3); x <= min(heatSize - 1, at.x + 3); ++x) {
            float c = sigmoid(texelFetch(heat, ivec2(group * heatSize + x, y), 0)[lane]);
            sum += c;
            weighted += c * vec2(x, y);
            best = max(best, c);
        }
    if (best < 0.5 || !(sum > 0.0)) return n;
    return weighted / (float(heatSize) * sum);
}

void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    if (p.y != row) discard;
    if (p.x == 0)
        fragColor = vec4(refined(centre), refined(edge));
    else
        fragColor = vec4(texelFetch(presence, ivec2(0), 0).r, 0.0, 0.0, 0.0);
}
