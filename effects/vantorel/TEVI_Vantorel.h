// The Vantorel look: the performer, colour-pushed, on a stylised stage.
#pragma once

#include "framework/FXBase.h"

class TEVI_Vantorel : public qorfx::FXBase {
public:
    TEVI_Vantorel();
    ~TEVI_Vantorel() override;

    static const std::string& ShaderBody();
};
