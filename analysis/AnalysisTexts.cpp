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

ffglex::ShaderTable AllTexts() {
    return {{"stab.frag", StabFragment()},
            {"mask_field.frag", MaskFieldFragment()},
            {"blur.frag", BlurFragment()},
            {"field_stab.frag", FieldStabFragment()},
            {"mask_motion_field.frag", MaskMotionFieldFragment()},
            {"trail.frag", TrailFragment()},
            {"physics_prep.frag", PhysicsPrepFragment()},
            {"physics.frag", PhysicsFragment()},
            {"inertia_lowpass.frag", InertiaLowPassFragment()}};
}

}  // namespace qorfx::analysis
