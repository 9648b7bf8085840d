// One quad per 16 x 16 pixels of the output (2 x 2 tiles of the lists),
// collapsed where nothing can be drawn: no piece listed and no contact shadow
// within reach. The composite then runs only where pieces can show; the plain
// pass covers the rest.
uniform sampler2D tileTex;
uniform float useTiles;  // 0: every quad is drawn
uniform vec2 outSize;
uniform float tileRows;  // of the lists; the casters' row is the one above

void main()
{
    int columns = (int(outSize.x) + 15) / 16;
    int index = gl_VertexID / 6;
    ivec2 quad = ivec2(index % columns, index / columns);
    bool draws = useTiles < 0.5;
    if (!draws) {
        ivec2 last = ivec2(textureSize(tileTex, 0).x - 1, int(tileRows) - 1);
        uvec4 bits = uvec4(0u), casters = uvec4(0u);
        float reachY = 0.0;
        for (int k = 0; k < 4; ++k) {
            ivec2 t = min(quad * 2 + ivec2(k & 1, k >> 1), last);
            bits |= uvec4(texelFetch(tileTex, t, 0));
            if (k < 2) {
                casters |= uvec4(texelFetch(tileTex, ivec2(t.x, int(tileRows)), 0));
                reachY = max(reachY, texelFetch(tileTex, ivec2(t.x, int(tileRows) + 1), 0).r);
            }
        }
        // The shadow strip is the rows below 8 % of the height, and within it
        // the rows the casters' shadows can reach around the floor line; one row of slack.
        float lo = float(quad.y * 16) - 1.0, hi = float(quad.y * 16 + 16) + 1.0;
        bool strip = lo <= 0.08 * outSize.y && lo <= (0.03 + reachY) * outSize.y && hi >= (0.03 - reachY) * outSize.y;
        draws = any(notEqual(bits, uvec4(0u))) || (strip && any(notEqual(casters, uvec4(0u))));
    }
    const ivec2 corners[6] = ivec2[6](ivec2(0, 0), ivec2(1, 0), ivec2(1, 1), ivec2(0, 0), ivec2(1, 1), ivec2(0, 1));
    vec2 px = min(vec2((quad + corners[gl_VertexID % 6]) * 16), outSize);
    gl_Position = draws ? vec4(px / outSize * 2.0 - 1.0, 0.0, 1.0) : vec4(0.0);  // all corners alike: nothing drawn
}
