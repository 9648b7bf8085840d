#include "framework/ShaderTexts.h"

namespace qorfx::glsl {

const std::string& Library() {
    static const std::string text = std::string(
#include "framework/glsl/library/uniforms.glsl.inc"
                                        ) +
#include "framework/glsl/library/fields.glsl.inc"
                                    +
#include "framework/glsl/library/geometry.glsl.inc"
                                    +
#include "framework/glsl/library/noise.glsl.inc"
                                    +
#include "framework/glsl/library/colour.glsl.inc"
                                    +
#include "framework/glsl/library/output.glsl.inc"
                                    +
#include "framework/glsl/library/physics.glsl.inc"
                                    +
#include "framework/glsl/library/look3d.glsl.inc"
        ;
    return text;
}

const std::string& GuardedMaths() {
    static const std::string text =
#include "framework/glsl/guarded_maths.glsl.inc"
        ;
    return text;
}
const std::string& MainWrapper() {
    static const std::string text =
#include "framework/glsl/main_wrapper.glsl.inc"
        ;
    return text;
}
const std::string& PreHead() {
    static const std::string text =
#include "framework/glsl/pre_head.glsl.inc"
        ;
    return text;
}
const std::string& PreMain() {
    static const std::string text =
#include "framework/glsl/pre_main.glsl.inc"
        ;
    return text;
}
const std::string& StateHead() {
    static const std::string text =
#include "framework/glsl/state_head.glsl.inc"
        ;
    return text;
}
const std::string& StateMain() {
    static const std::string text =
#include "framework/glsl/state_main.glsl.inc"
        ;
    return text;
}
const std::string& InternalVertex() {
    static const std::string text =
#include "framework/glsl/internal.vert.inc"
        ;
    return text;
}
const std::string& BlitFragment() {
    static const std::string text =
#include "framework/glsl/blit.frag.inc"
        ;
    return text;
}

const std::string& EchoCopyFragment() {
    static const std::string text =
#include "framework/glsl/echo_copy.frag.inc"
        ;
    return text;
}

ffglex::ShaderTable AllTexts() {
    return {{"internal.vert", InternalVertex()}, {"blit.frag", BlitFragment()}, {"echo_copy.frag", EchoCopyFragment()}};
}

}  // namespace qorfx::glsl
