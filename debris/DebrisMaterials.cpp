#include "debris/DebrisMaterials.h"

#include <algorithm>
#include <cmath>

namespace qorfx {

// clang-format off
const std::array<DebrisMaterial, kDebrisMaterialCount> kDebrisMaterials = {{
    //  G     tau   inh  pop   spin flutA flutW str   exp  twk  add  life sizeMin sizeMax spawn drip q  turb shape sizeBy rest  fric  coll
    {0.03f, 0.3f,  2.0f, 0.13f, 3.5f, 0.0f, 0.0f, 0.0f,  0.0f, 0.0f, 0.0f, 1.8f, 0.012f, 0.034f, 1.0f, 0, 0, 0.0f,  0,  0.3f, 0.25f, 0.4f,  1},  // Fragment
    {4.9f,  2.5f,  1.2f, 0.35f, 6.0f, 0.0f, 0.0f, 0.0f,  0.0f, 0.0f, 0.0f, 2.2f, 0.012f, 0.03f,  1.0f, 0, 0, 0.0f,  1,  1.0f, 0.45f, 0.3f,  1},  // Solid
    {4.9f,  0.09f, 1.4f, 0.2f,  1.5f, 0.28f, 5.0f, 0.0f, 0.0f, 0.0f, 0.0f, 3.0f, 0.016f, 0.032f, 1.0f, 0, 0, 0.0f,  2,  0.5f, 0.1f,  0.6f,  1},  // Leaf Paper
    {4.9f,  1.5f,  1.3f, 0.45f, 0.0f, 0.0f, 0.0f, 0.12f, 0.0f, 0.0f, 0.0f, 1.4f, 0.004f, 0.012f, 2.2f, 1, 0, 0.0f,  3, -1.0f, 0.05f, 0.25f, 1},  // Water
    {4.9f,  0.9f,  0.9f, 0.15f, 0.0f, 0.0f, 0.0f, 0.25f, 0.0f, 0.0f, 0.0f, 1.6f, 0.008f, 0.022f, 1.0f, 1, 0, 0.0f,  3, -0.5f, 0.0f,  0.9f,  1},  // Viscous
    {-0.9f, 0.45f, 0.8f, 0.1f,  0.8f, 0.0f, 0.0f, 0.0f,  2.2f, 0.0f, 0.5f, 2.0f, 0.02f,  0.045f, 1.2f, 0, 0, 0.25f, 4,  1.0f, 0.0f,  0.05f, 1},  // Gas Fire
    {0.0f,  0.35f, 0.7f, 0.08f, 0.0f, 0.0f, 0.0f, 0.0f,  0.0f, 1.0f, 1.0f, 1.0f, 0.006f, 0.016f, 1.6f, 0, 0, 0.05f, 5,  0.0f, 0.0f,  0.0f,  0},  // Light
    {2.2f,  0.7f,  1.6f, 0.3f,  0.0f, 0.0f, 0.0f, 0.35f, 0.0f, 0.3f, 1.0f, 0.9f, 0.004f, 0.01f,  2.0f, 0, 0, 0.0f,  6, -0.3f, 0.5f,  0.2f,  1},  // Sparks
    {4.9f,  0.22f, 1.1f, 0.15f, 0.0f, 0.0f, 0.0f, 0.05f, 0.0f, 0.0f, 0.0f, 1.6f, 0.003f, 0.007f, 3.0f, 0, 0, 0.02f, 7,  0.0f, 0.2f,  0.5f,  1},  // Sand Dust
    {3.0f,  0.6f,  1.0f, 0.12f, 0.0f, 0.0f, 0.0f, 0.0f,  0.0f, 0.0f, 0.0f, 1.2f, 0.008f, 0.02f,  1.2f, 0, 1, 0.0f,  8,  0.5f, 0.3f,  0.3f,  1},  // Digital
}};
// clang-format on

int MaterialOption(float value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<int>(std::lround(std::clamp(value, -1e6f, 1e6f)));
}

int MaterialRow(int option, int autoMaterial) { return std::clamp(option > 1 ? option - 2 : autoMaterial, 0, 9); }

}  // namespace qorfx
