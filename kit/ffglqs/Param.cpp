#include "kit/ffglqs/Param.h"

#include <algorithm>
#include <cmath>

#include "kit/FFGL.h"

namespace ffglqs {

std::string ShownName(std::string name) {
    std::replace(name.begin(), name.end(), '_', ' ');
    return name;
}

Param::Param(std::string n, uint32_t t, float def)
    : value(def), name(std::move(n)), displayName(name), type(t), defaultValue(def) {}

bool Param::SetValue(float v) {
    if (std::isnan(v)) return false;
    value = v;
    return true;
}

bool Param::IsBooleanUniform() const { return type == ffgl::FF_TYPE_BOOLEAN || type == ffgl::FF_TYPE_EVENT; }

ParamRange::ParamRange(std::string n, float def, float lo, float hi)
    : Param(std::move(n), ffgl::FF_TYPE_STANDARD, def), min(lo), max(hi) {}

bool ParamRange::SetValue(float v) {
    if (std::isnan(v)) return false;
    value = std::clamp(v, min, max);
    return true;
}

ParamOption::ParamOption(std::string n, std::vector<std::string> l, uint32_t def)
    : Param(std::move(n), ffgl::FF_TYPE_OPTION, static_cast<float>(def < l.size() ? def : 0)), labels(std::move(l)) {}

bool ParamOption::SetValue(float v) {
    if (std::isnan(v)) return false;
    const double index = std::floor(static_cast<double>(v) + 0.5);
    value = (index >= 0.0 && index < static_cast<double>(labels.size())) ? static_cast<float>(index) : 0.0f;
    return true;
}

float ParamOption::GetMax() const { return labels.empty() ? 0.0f : static_cast<float>(labels.size() - 1); }

const std::string* ParamOption::GetElementName(uint32_t i) const { return i < labels.size() ? &labels[i] : nullptr; }

bool ParamOption::GetElementValue(uint32_t i, float& out) const {
    if (i >= labels.size()) return false;
    out = static_cast<float>(i);
    return true;
}

}  // namespace ffglqs
