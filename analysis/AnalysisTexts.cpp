#include "analysis/AnalysisTexts.h"

namespace qorfx::analysis {

const std::string& StabFragment() {
    static const std::string text =
#include "analysis/glsl/stab.frag.inc"
        ;
    return text;
}
const std::string& MaskFieldFragment() {
    static const std::string text =
#include "analysis/glsl/mask_field.frag.inc"
        ;
    return text;
}
const std::string& BlurFragment() {
    static const std::string text =
#include "analysis/glsl/blur.frag.inc"
        ;
    return text;
}
const std::string& FieldStabFragment() {
    static const std::string text =
#include "analysis/glsl/field_stab.frag.inc"
        ;
    return text;
}
const std::string& MaskMotionFieldFragment() {
    static const std::string text = [] {
        std::string t = MaskFieldFragment();
        return t.insert(t.find('\n') + 1, "#define FX_MOTION_FIELD\n");
    }();
    return text;
}
const std::string& TrailFragment() {
    static const std::string text =
#include "analysis/glsl/trail.frag.inc"
        ;
    return text;
}
const std::string& PhysicsFragment() {
    static const std::string text =
#include "analysis/glsl/physics.frag.inc"
        ;
    return text;
}
const std::string& PhysicsPrepFragment() {
    static const std::string text =
#include "analysis/glsl/physics_prep.frag.inc"
        ;
    return text;
}
const std::string& InertiaLowPassFragment() {
    static const std::string text =
#include "analysis/glsl/inertia_lowpass.frag.inc"
        ;
    return text;
}

std::vector<NamedText> AllFragments() {
    return {{"stab", StabFragment()},
            {"mask_field", MaskFieldFragment()},
            {"blur", BlurFragment()},
            {"field_stab", FieldStabFragment()},
            {"mask_motion_field", MaskMotionFieldFragment()},
            {"trail", TrailFragment()},
            {"physics_prep", PhysicsPrepFragment()},
            {"physics", PhysicsFragment()},
            {"inertia_lowpass", InertiaLowPassFragment()}};
}

}  // namespace qorfx::analysis
