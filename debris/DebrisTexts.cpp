#include "debris/DebrisTexts.h"

#include <array>

namespace qorfx::debris {

namespace {

const std::string& Common() {
    static const std::string text =
#include "debris/glsl/common.glsl.inc"
        ;
    return text;
}

const std::string& Project() {
    static const std::string text =
#include "debris/glsl/project.glsl.inc"
        ;
    return text;
}

// Every program: the version, the hash and state fetches, then its own parts.
std::string Assemble(std::initializer_list<const std::string*> parts) {
    std::string text = "#version 410 core\n" + Common();
    for (const std::string* p : parts) text += *p;
    return text;
}

}  // namespace

const std::string& SimulationFragment() {
    static const std::string body =
#include "debris/glsl/simulate.frag.inc"
        ;
    static const std::string text = Assemble({&body});
    return text;
}

const std::string& AtlasFragment() {
    static const std::string body =
#include "debris/glsl/atlas.frag.inc"
        ;
    static const std::string text = Assemble({&body});
    return text;
}

const std::string& TilesFragment() {
    static const std::string body =
#include "debris/glsl/tiles.frag.inc"
        ;
    static const std::string text = Assemble({&Project(), &body});
    return text;
}

const std::string& CompositeFragment(int shape) {
    static const std::string body =
#include "debris/glsl/composite.frag.inc"
        ;
    static const auto texts = [] {
        std::array<std::string, kDebrisShapes> t;
        for (int s = 0; s < kDebrisShapes; ++s) {
            const std::string shapeLine = "const int mShape = " + std::to_string(s) + ";\n";
            t[static_cast<size_t>(s)] = Assemble({&Project(), &shapeLine, &body});
        }
        return t;
    }();
    return texts[static_cast<size_t>(shape >= 0 && shape < kDebrisShapes ? shape : kDebrisShapes - 1)];
}

const std::string& TileQuadsVertex() {
    static const std::string text = "#version 410 core\n"
#include "debris/glsl/tile_quads.vert.inc"
        ;
    return text;
}

const std::string& PlainFragment() {
    static const std::string text = "#version 410 core\n"
#include "debris/glsl/plain.frag.inc"
        ;
    return text;
}

ffglex::ShaderTable AllTexts() {
    static const char* const composites[kDebrisShapes] = {
        "debris_composite_0.frag", "debris_composite_1.frag", "debris_composite_2.frag",
        "debris_composite_3.frag", "debris_composite_4.frag", "debris_composite_5.frag",
        "debris_composite_6.frag", "debris_composite_7.frag", "debris_composite_8.frag"};
    ffglex::ShaderTable all = {{"debris_simulate.frag", SimulationFragment()},
                               {"debris_atlas.frag", AtlasFragment()},
                               {"debris_tiles.frag", TilesFragment()},
                               {"debris_plain.frag", PlainFragment()},
                               {"debris_tile_quads.vert", TileQuadsVertex()}};
    for (int s = 0; s < kDebrisShapes; ++s) all.push_back({composites[s], CompositeFragment(s)});
    return all;
}

}  // namespace qorfx::debris
