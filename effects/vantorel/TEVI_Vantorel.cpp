#include "effects/vantorel/TEVI_Vantorel.h"

using ffglqs::ParamRange;

TEVI_Vantorel::TEVI_Vantorel() {
    AddParam(ParamRange::Create("Bg_Hue", 0.06f, 0.0f, 1.0f));
    AddParam(ParamRange::Create("Grid", 0.6f, 0.0f, 1.0f));
    AddParam(ParamRange::Create("Horizon", 0.4f, 0.0f, 1.0f));
    AddParam(ParamRange::Create("Saturation", 1.5f, 0.0f, 3.0f));
    AddParam(ParamRange::Create("Contrast", 0.35f, 0.0f, 1.0f));
    AddParam(ParamRange::Create("Background", 0.0f, 0.0f, 1.0f));
    AddParam(ParamRange::Create("Volume_3D", 0.0f, 0.0f, 1.0f));
    AddParam(ParamRange::Create("Mix", 1.0f, 0.0f, 1.0f));
    SetupEffect(ShaderBody(), /*make3D=*/true, /*autoMaterial=*/6, /*maskDefault=*/2);
    // The volume's five field taps and its lighting, paid on every pixel by
    // renderers that run both sides of a branch, are left out while it is off.
    SpecialiseAtZero("Volume_3D");
}

TEVI_Vantorel::~TEVI_Vantorel() = default;

const std::string& TEVI_Vantorel::ShaderBody() {
    static const std::string text =
#include "effects/vantorel/vantorel.glsl.inc"
        ;
    return text;
}
