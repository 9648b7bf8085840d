// Fragment texts of the debris programs, assembled from debris/glsl/.
#pragma once

#include <string>
#include <vector>

namespace qorfx::debris {

const std::string& SimulationFragment();
const std::string& AtlasFragment();
const std::string& TilesFragment();
const std::string& CompositeFragment();

struct NamedText {
    const char* name;
    const std::string& text;
};
// Every debris program's fragment text, for checks that must see them all.
std::vector<NamedText> AllFragments();

}  // namespace qorfx::debris
