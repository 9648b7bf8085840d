// The demo performer: a procedurally animated dancer with a real alpha key
// (transparent around the body), so the effect can be seen and tested without
// footage. Deterministic: the same size and time give the same pixels.
#pragma once

#include <cstdint>
#include <vector>

namespace qorfx::demo {

// One frame at time t seconds: straight (not premultiplied) RGBA8, rows top-down.
std::vector<uint8_t> RenderFrame(int width, int height, double t);

}  // namespace qorfx::demo
