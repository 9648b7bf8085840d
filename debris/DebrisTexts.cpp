#include "debris/DebrisTexts.h"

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

const std::string& CompositeFragment() {
    static const std::string body =
#include "debris/glsl/composite.frag.inc"
        ;
    static const std::string text = Assemble({&Project(), &body});
    return text;
}

std::vector<NamedText> AllFragments() {
    return {{"simulate", SimulationFragment()},
            {"atlas", AtlasFragment()},
            {"tiles", TilesFragment()},
            {"composite", CompositeFragment()}};
}

}  // namespace qorfx::debris
