// Shared by the debris programs: the one hash every random choice comes from,
// so that all passes of a frame draw the same numbers, and the state fetches.
uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;

float h21(vec2 p)
{
    p = fract(p * vec2(123.34, 456.21));
    p += dot(p, p + 45.32);
    return fract(p.x * p.y);
}

float h21(float a, float b) { return h21(vec2(a, b)); }

vec4 slotTexel(sampler2D s, int i) { return texelFetch(s, ivec2(i, 0), 0); }

// The lowest slot left in a 96-bit list (24 bits a word), taken off it.
int nextSlot(inout uvec4 bits)
{
    int w = bits.x != 0u ? 0 : bits.y != 0u ? 1 : bits.z != 0u ? 2 : 3;
    uint word = bits[w];
    bits[w] = word & (word - 1u);
    return w * 24 + findLSB(word);
}
