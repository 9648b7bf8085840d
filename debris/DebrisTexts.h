// Fragment texts of the debris programs, assembled from debris/glsl/.
#pragma once

#include <string>
#include <vector>

namespace qorfx::debris {

const std::string& SimulationFragment();
const std::string& AtlasFragment();
const std::string& TilesFragment();
// One composite per shape (0..8; any other value is the Digital block, 8): a
// program holds only its own outline, so a GPU, or a CPU renderer that runs
// every branch, never pays for the other eight.
constexpr int kDebrisShapes = 9;
// The streak outline, which the tile lists bound more tightly than by its circle.
constexpr int kStreakShape = 6;
const std::string& CompositeFragment(int shape);

struct NamedText {
    const char* name;
    const std::string& text;
};
// Every debris program's fragment text, for checks that must see them all.
std::vector<NamedText> AllFragments();

}  // namespace qorfx::debris
