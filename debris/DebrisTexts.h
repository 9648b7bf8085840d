// Fragment texts of the debris programs, assembled from debris/glsl/.
#pragma once

#include <string>

#include "kit/ffglex/ShaderTable.h"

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
// The composite's geometry: one quad per output tile, empty where nothing can show.
const std::string& TileQuadsVertex();
// The composite where no piece can reach.
const std::string& PlainFragment();

// Every text above, each composite once per shape, for the checks that must see them all.
ffglex::ShaderTable AllTexts();

}  // namespace qorfx::debris
