#include "framework/ShaderTexts.h"

namespace qorfx::glsl {

const std::string& Library() {
    static const std::string text = std::string(
#include "glsl/library/uniforms.glsl.inc"
                                        ) +
#include "glsl/library/fields.glsl.inc"
                                    +
#include "glsl/library/geometry.glsl.inc"
                                    +
#include "glsl/library/noise.glsl.inc"
                                    +
#include "glsl/library/colour.glsl.inc"
                                    +
#include "glsl/library/output.glsl.inc"
                                    +
#include "glsl/library/physics.glsl.inc"
                                    +
#include "glsl/library/look3d.glsl.inc"
        ;
    return text;
}

const std::string& GuardedMaths() {
    static const std::string text =
#include "glsl/guarded_maths.glsl.inc"
        ;
    return text;
}
const std::string& MainWrapper() {
    static const std::string text =
#include "glsl/main_wrapper.glsl.inc"
        ;
    return text;
}
const std::string& PreHead() {
    static const std::string text =
#include "glsl/pre_head.glsl.inc"
        ;
    return text;
}
const std::string& PreMain() {
    static const std::string text =
#include "glsl/pre_main.glsl.inc"
        ;
    return text;
}
const std::string& StateHead() {
    static const std::string text =
#include "glsl/state_head.glsl.inc"
        ;
    return text;
}
const std::string& StateMain() {
    static const std::string text =
#include "glsl/state_main.glsl.inc"
        ;
    return text;
}
const std::string& InternalVertex() {
    static const std::string text =
#include "glsl/internal.vert.inc"
        ;
    return text;
}
const std::string& BlitFragment() {
    static const std::string text =
#include "glsl/blit.frag.inc"
        ;
    return text;
}

const std::string& EchoCopyFragment() {
    static const std::string text =
#include "glsl/echo_copy.frag.inc"
        ;
    return text;
}

}  // namespace qorfx::glsl
