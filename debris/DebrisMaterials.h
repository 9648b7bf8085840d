// The debris materials: one row of constants per look, selected by the
// "Material" option. The simulation and the composite read them as uniforms.
#pragma once

#include <array>

namespace qorfx {

struct DebrisMaterial {
    float mG, mTau, mInherit, mPop, mSpin, mFlutA, mFlutW, mStretch, mExpand, mTwinkle, mAdditive, mLife, mSizeMin,
        mSizeMax, mSpawn, mDrip, mQuant, mTurb;
    int mShape;
    float mSizeBy, mRest, mFric, mCollide;
};

inline constexpr int kDebrisMaterialCount = 10;

// Rows 0..9: "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire",
// "Light", "Sparks", "Sand Dust", "Digital".
extern const std::array<DebrisMaterial, kDebrisMaterialCount> kDebrisMaterials;

// The "Material" option's value as an index, halves away from zero; 0 is "None".
int MaterialOption(float value);
// The row for an option index other than "None": "Auto" (1) takes the effect's
// own choice; every result lies in 0..9.
int MaterialRow(int option, int autoMaterial);

}  // namespace qorfx
