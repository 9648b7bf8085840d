// A plugin of the effect type: top-left texture orientation off, inputs set by the subclass.
#pragma once

#include "kit/ffglqs/Plugin.h"

namespace ffglqs {

class Effect : public Plugin {
public:
    Effect() { SetTopLeftTextureOrientation(false); }
};

}  // namespace ffglqs
