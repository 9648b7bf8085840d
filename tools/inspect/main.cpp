// qorfx-inspect: shows what a host sees of an FFGL plugin module: identity,
// capabilities and the whole parameter table; with --instantiate it also makes
// a headless GL context and creates an instance, as a host does before drawing.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "host/PluginModule.h"
#include "tools/common/Exit.h"
#include "tools/common/ModuleChoice.h"
#include "tools/common/Version.h"
#if !defined(_WIN32)
#include "tools/common/Locations.h"
#endif
#if !defined(QORFX_NO_GL)
#include "host/GlContext.h"
#include "host/Instance.h"
#endif

using namespace ffgl;

namespace {

const char* TypeName(uint32_t type) {
    switch (type) {
        case FF_TYPE_BOOLEAN:
            return "boolean";
        case FF_TYPE_EVENT:
            return "event";
        case FF_TYPE_STANDARD:
            return "standard";
        case FF_TYPE_OPTION:
            return "option";
        case FF_TYPE_INTEGER:
            return "integer";
        default:
            return "other";
    }
}

int Usage(FILE* to) {
    std::fprintf(to,
                 "Shows what a host sees of an FFGL plugin module: its identity, capabilities and parameters.\n"
                 "\n"
                 "Usage: qorfx-inspect [OPTIONS] [PATH]\n"
                 "\n"
                 "Options:\n"
                 "  PATH, --module PATH   plugin module to load (default: the Qor Vantorel module installed\n"
                 "                        with the tools, or the build's own)\n"
                 "  --instantiate         also create an instance on a headless GL context\n"
                 "  --version             print the version of this tool and of the module, and exit\n"
                 "  -h, --help            print this help and exit\n");
    return to == stdout ? qorfx::tools::kExitOk : qorfx::tools::kExitUsage;
}

int Refuse(const std::string& why) {
    std::fprintf(stderr, "qorfx-inspect: %s\n", why.c_str());
    return Usage(stderr);
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    std::string path = QORFX_DEFAULT_MODULE;
#else
    std::string path = qorfx::tools::DefaultModule(QORFX_DEFAULT_MODULE);
#endif
    bool instantiate = false, version = false;
    std::optional<std::string> named, positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--module" || a.rfind("--module=", 0) == 0) {
            // Both spellings, as the other tools' parser takes them.
            const bool joined = a != "--module";
            if (!joined && i + 1 >= argc) return Refuse("--module needs a path");
            if (named) return Refuse("--module given twice");
            named = joined ? a.substr(9) : std::string(argv[++i]);
        } else if (a == "--instantiate") {
            instantiate = true;
        } else if (a == "--version") {
            version = true;
        } else if (a == "--help" || a == "-h") {
            return Usage(stdout);
        } else if (a.size() > 1 && a[0] == '-') {
            return Refuse("unknown argument '" + a + "'");
        } else {
            if (positional) return Refuse("one module at a time: '" + *positional + "' and '" + a + "'");
            positional = a;
        }
    }
    std::string error;
    if (!qorfx::tools::ChooseModule(named ? &*named : nullptr, positional ? &*positional : nullptr, &path, &error))
        return Refuse(error);
    if (version) return qorfx::tools::PrintVersion("qorfx-inspect", &path);

    auto module = host::PluginModule::Load(path, &error);
    if (!module) {
        std::fprintf(stderr, "qorfx-inspect: %s\n", error.c_str());
        return qorfx::tools::kExitFailed;
    }
    const PluginInfoStruct& info = module->Info();
    std::printf("module      %s\n", path.c_str());
    std::printf("name        %s\n", module->Name().c_str());
    std::printf("identifier  %s\n", module->UniqueId().c_str());
    std::printf("FFGL API    %u.%u\n", info.APIMajorVersion, info.APIMinorVersion);
    std::printf("type        %s\n", info.PluginType == FF_EFFECT  ? "effect"
                                    : info.PluginType == FF_MIXER ? "mixer"
                                                                  : "source");
    if (const PluginExtendedInfoStruct* ext = module->ExtendedInfo())
        std::printf("version     %u.%u\n", ext->PluginMajorVersion, ext->PluginMinorVersion);
    std::printf("inputs      %u..%u\n", module->Capability(FF_CAP_MIN_INPUT_FRAMES),
                module->Capability(FF_CAP_MAX_INPUT_FRAMES));
    std::printf("set time    %s\n", module->Capability(FF_CAP_SET_TIME) ? "yes" : "no");
    std::printf("top-left    %s\n", module->Capability(FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION) ? "yes" : "no");

    const auto params = module->Parameters();
    std::printf("\n%zu parameters\n", params.size());
    std::printf("%3s  %-14s %-14s %-8s %8s  %s\n", "#", "name", "display name", "type", "default", "range or options");
    for (const auto& p : params) {
        std::string range;
        if (p.type == FF_TYPE_OPTION) {
            for (const auto& e : p.elements)
                range += (range.empty() ? "" : ", ") + std::to_string(int(e.value)) + " \"" + e.name + "\"";
        } else {
            char text[64];
            std::snprintf(text, sizeof text, "%g..%g", p.min, p.max);
            range = text;
        }
        std::printf("%3u  %-14s %-14s %-8s %8g  %s\n", p.index, p.name.c_str(), p.displayName.c_str(), TypeName(p.type),
                    p.defaultValue, range.c_str());
    }

    if (instantiate) {
#if defined(QORFX_NO_GL)
        std::fprintf(stderr, "qorfx-inspect: this build has no GL context to instantiate with\n");
        return qorfx::tools::kExitFailed;
#else
        auto gl = host::GlContext::Create(&error);
        if (!gl) {
            std::fprintf(stderr, "qorfx-inspect: %s\n", error.c_str());
            return qorfx::tools::kExitFailed;
        }
        auto inst = host::Instance::Create(*module, 640, 360);
        if (!inst) {
            std::fprintf(stderr, "qorfx-inspect: instantiation failed on %s\n", gl->Renderer().c_str());
            return qorfx::tools::kExitFailed;
        }
        std::printf("\ninstantiated on %s\n", gl->Renderer().c_str());
#endif
    }
    return qorfx::tools::kExitOk;
}
