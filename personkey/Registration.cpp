// Who the person key is to a host, and how its instances are made.
#include <new>

#include "kit/PluginRegistry.h"
#include "personkey/PersonKey.h"

namespace {

FFResult CreatePersonKey(CFFGLPlugin** out) {
    if (!out) return ffgl::FF_FAIL;
    *out = new (std::nothrow) qorfx::key::PersonKey();
    return *out ? ffgl::FF_SUCCESS : ffgl::FF_FAIL;
}

// "RZPK" is ours to keep, beside Qor Vantorel's "RZ38".
const kit::CFFGLPluginInfo registration(CreatePersonKey, "RZPK", "Qor Person Key",
                                        /*API*/ 2, 1, QORFX_VERSION_MAJOR, QORFX_VERSION_MINOR, ffgl::FF_EFFECT,
                                        /*description*/ "Keys the people out of the picture: the matte as alpha",
                                        /*about*/ "Qor");

}  // namespace
