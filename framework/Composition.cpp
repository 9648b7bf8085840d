#include "framework/Composition.h"

#include <cctype>

#include "framework/ShaderTexts.h"

namespace qorfx {

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

namespace {

std::string ReplaceFirstMain(std::string body, const std::string& newName) {
    static const std::string kMain = "void main()";
    const size_t pos = body.find(kMain);
    if (pos != std::string::npos) body.replace(pos, kMain.size(), "void " + newName + "()");
    return body;
}

// One pass: a name counts as a call when it starts a token (not preceded by a
// letter, digit, '.' or '_') and the next non-blank character is '('.
std::string RewriteCalls(std::string text, const std::string& name, const std::string& replacement) {
    size_t pos = text.find(name);
    while (pos != std::string::npos) {
        const bool starts = pos == 0 || !(std::isalnum(static_cast<unsigned char>(text[pos - 1])) ||
                                          text[pos - 1] == '.' || text[pos - 1] == '_');
        if (starts) {
            size_t after = pos + name.size();
            while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
            if (after < text.size() && text[after] == '(') {
                text.replace(pos, name.size(), replacement);
                pos += replacement.size() - 1;
            }
        }
        pos = text.find(name, pos + 1);
    }
    return text;
}

}  // namespace

std::string AdaptBody(const std::string& body) {
    return ReplaceAll(ReplaceFirstMain(body, "fxMainQor"), "i_uv", "fxUV");
}

std::string SafeMathsRewrite(std::string text) {
    // log2 before log, so the log pass never sees a log2 call.
    static const std::pair<const char*, const char*> kPasses[] = {
        {"smoothstep", "fxSmoothstep"},
        {"normalize", "fxNormalize"},
        {"sqrt", "fxSqrt"},
        {"pow", "fxPow"},
        {"atan", "fxAtan"},
        {"log2", "fxLog2"},
        {"log", "fxLog"},
    };
    for (const auto& [name, replacement] : kPasses) text = RewriteCalls(std::move(text), name, replacement);
    return text;
}

std::string DefinitionBlock(const CompositionSwitches& sw) {
    auto flag = [](bool on) { return on ? "1\n" : "0\n"; };
    return std::string("#define FX_GENERIC_INERTIA ") + flag(sw.genericInertia) + "#define FX_MAKE_3D " +
           flag(sw.make3D) + "#define FX_MOTION_REVEAL " + flag(sw.motionReveal) + "#define FX_INERTIA_SOURCE " +
           std::to_string(sw.inertiaSource) + "\n" +
           "vec2 fxUV;\n"
           "vec2 fxUV0;\n"
           "uniform sampler2D revealField;\n"
           "uniform sampler2D inertiaField;\n"
           "uniform float fxInertiaPre;\n";
}

std::string PinUniformsAtZero(std::string header, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const std::string declaration = "\nuniform float " + name + ";\n";
        const size_t pos = header.find(declaration);
        if (pos != std::string::npos) header.replace(pos, declaration.size(), "\nconst float " + name + " = 0.0;\n");
    }
    return header;
}

ComposedTexts Compose(const std::string& body, const CompositionSwitches& sw) {
    ComposedTexts out;
    out.effect = DefinitionBlock(sw) + glsl::GuardedMaths() +
                 SafeMathsRewrite(glsl::Library() + AdaptBody(body) + glsl::MainWrapper());

    // Variants keep i_uv: they are drawn at their own sizes without inertia.
    auto variant = [&](const std::string& head, const std::string& main) {
        return head + glsl::GuardedMaths() +
               SafeMathsRewrite(glsl::Library() + ReplaceFirstMain(body, "fxUnusedMainQor") + main);
    };
    if (sw.preEnabled) out.pre = variant(glsl::PreHead(), glsl::PreMain());
    if (sw.stateEnabled) out.state = variant(glsl::StateHead(), glsl::StateMain());
    return out;
}

}  // namespace qorfx
