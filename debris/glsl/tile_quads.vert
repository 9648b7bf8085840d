// One quad per 16 x 16 tile of the output, collapsed where nothing can be
// drawn: no piece listed and no contact shadow within reach. The composite
// then runs only where pieces can show; the plain pass covers the rest.
uniform sampler2D tileTex;
uniform float useTiles;  // 0: every tile is drawn
uniform vec2 outSize;
uniform float tileRows;

void main()
{
    int columns = (int(outSize.x) + 15) / 16;
    ivec2 tile = ivec2(gl_InstanceID % columns, gl_InstanceID / columns);
    bool draws = useTiles < 0.5;
    if (!draws) {
        uvec4 bits = uvec4(texelFetch(tileTex, tile, 0));
        uvec4 casters = uvec4(texelFetch(tileTex, ivec2(tile.x, int(tileRows)), 0));
        // The shadow strip is the rows below 8 % of the height; one row of slack.
        bool strip = float(tile.y * 16) <= 0.08 * outSize.y + 1.0;
        draws = any(notEqual(bits, uvec4(0u))) || (strip && any(notEqual(casters, uvec4(0u))));
    }
    const ivec2 corners[6] = ivec2[6](ivec2(0, 0), ivec2(1, 0), ivec2(1, 1), ivec2(0, 0), ivec2(1, 1), ivec2(0, 1));
    vec2 px = min(vec2((tile + corners[gl_VertexID]) * 16), outSize);
    gl_Position = draws ? vec4(px / outSize * 2.0 - 1.0, 0.0, 1.0) : vec4(0.0);  // all corners alike: nothing drawn
}
