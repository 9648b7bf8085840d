// qorfx-inspect: shows what a host sees of an FFGL plugin module: identity,
// capabilities and the whole parameter table; with --instantiate it also makes
// a headless GL context and creates an instance, as a host does before drawing.
#include <cstdio>
#include <string>

#include "host/PluginModule.h"
#include "tools/common/Cli.h"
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

int Fail(int code, const std::string& why) {
    std::fprintf(stderr, "qorfx-inspect: %s\n", why.c_str());
    return code;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    std::string path = QORFX_DEFAULT_MODULE;
    const char* moduleHelp = "the plugin module (default: " QORFX_DEFAULT_MODULE ", as the loader finds it)";
#else
    std::string path = qorfx::tools::DefaultModule(QORFX_DEFAULT_MODULE);
    const char* moduleHelp = qorfx::tools::kModuleHelp;
#endif
    bool instantiate = false, version = false;
    std::string named, positional;
    CLI::App app{"Shows what a host sees of an FFGL plugin module: its identity, capabilities and parameters.",
                 "qorfx-inspect"};
    app.add_option("PATH", positional, moduleHelp)->type_name("PATH");
    app.add_option("--module", named, "the plugin module, as PATH")->type_name("PATH");
    app.add_flag("--instantiate", instantiate, "also create an instance on a headless GL context");
    app.add_flag("--version", version, "print the version of this tool and of the module, and exit");
    int status = qorfx::tools::kExitOk;
    if (!qorfx::tools::ParseArguments(app, argc, argv, &status)) return status;
    std::string error;
    if (!qorfx::tools::ChooseModule(app.count("--module") ? &named : nullptr, app.count("PATH") ? &positional : nullptr,
                                    &path, &error))
        return Fail(qorfx::tools::kExitUsage, error);
    if (version) return qorfx::tools::PrintVersion("qorfx-inspect", &path);

    auto module = host::PluginModule::Load(path, &error);
    if (!module) return Fail(qorfx::tools::kExitPlugin, "cannot load the plugin: " + error);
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
        return Fail(qorfx::tools::kExitPlugin, "this build has no GL context to instantiate with");
#else
        auto gl = host::GlContext::Create(&error);
        if (!gl) return Fail(qorfx::tools::kExitPlugin, "no OpenGL context: " + error);
        auto inst = host::Instance::Create(*module, 640, 360);
        if (!inst) return Fail(qorfx::tools::kExitPlugin, "the plugin failed to instantiate on " + gl->Renderer());
        std::printf("\ninstantiated on %s\n", gl->Renderer().c_str());
#endif
    }
    return qorfx::tools::kExitOk;
}
