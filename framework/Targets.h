// Offscreen targets of the framework: single targets are the kit's FFGLFBO;
// a ping-pong pair reads [current] and writes the other, then flips.
#pragma once

#include "kit/ffglex/FFGLFBO.h"

namespace qorfx {

using Target = ffglex::FFGLFBO;

struct PingPongPair {
    Target targets[2];
    int index = 0;  // never reset: survives reallocation and GL clean-up

    Target& Current() { return targets[index]; }
    Target& Next() { return targets[1 - index]; }
    void Flip() { index = 1 - index; }
    void Release() {
        targets[0].Release();
        targets[1].Release();
    }
};

}  // namespace qorfx
