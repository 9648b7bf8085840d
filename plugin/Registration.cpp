// Who this module is to a host, and how its instances are made.
#include <new>

#include "effects/vantorel/TEVI_Vantorel.h"
#include "kit/PluginRegistry.h"

namespace {

FFResult CreateVantorel(CFFGLPlugin** out) {
    if (!out) return ffgl::FF_FAIL;
    *out = new (std::nothrow) TEVI_Vantorel();
    return *out ? ffgl::FF_SUCCESS : ffgl::FF_FAIL;
}

const kit::CFFGLPluginInfo registration(CreateVantorel, "RZ38", "Qor Vantorel",
                                        /*API*/ 2, 1, QORFX_VERSION_MAJOR, QORFX_VERSION_MINOR, ffgl::FF_EFFECT,
                                        /*description*/ "", /*about*/ "");

}  // namespace
