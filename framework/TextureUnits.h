// Texture units of the effect's programs: the main pass, the pre and the state
// passes give each sampler the same unit.
#pragma once

namespace qorfx {

enum TextureUnit : unsigned {
    kUnitInput = 0,
    kUnitMaskField = 1,
    kUnitHostInput = 2,
    kUnitMotion = 3,
    kUnitPre = 4,
    kUnitPhysics = 5,
    kUnitReveal = 6,
    kUnitState = 8,
    kUnitEcho0 = 9,  // to 12, one per echo sampler
    kUnitInertia = 15,
};

}  // namespace qorfx
