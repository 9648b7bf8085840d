// Host-visible parameters. The name is at once the FFGL parameter name and the
// GLSL uniform that carries the value into the effect program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ffglqs {

// The name a host shows: the family's names join capitalised words with
// underscores ("Edge_Softness"), shown with spaces ("Edge Softness").
std::string ShownName(std::string name);

class Param {
public:
    Param(std::string name, uint32_t type, float defaultValue);
    virtual ~Param() = default;

    const std::string& GetName() const { return name; }
    uint32_t GetType() const { return type; }
    float GetDefault() const { return defaultValue; }
    float GetValue() const { return value; }
    // False (value kept) for NaN; otherwise the value is brought into the parameter's domain.
    virtual bool SetValue(float v);
    virtual float GetMin() const { return 0.0f; }
    virtual float GetMax() const { return 1.0f; }

    const std::string& GetDisplayName() const { return displayName; }
    void SetDisplayName(std::string text) { displayName = std::move(text); }
    const std::string& GetGroup() const { return group; }
    bool IsVisible() const { return visible; }
    uint32_t GetUsage() const { return 0; }

    // Option elements: none for plain parameters.
    virtual uint32_t GetNumElements() const { return 0; }
    virtual const std::string* GetElementName(uint32_t) const { return nullptr; }
    virtual bool GetElementValue(uint32_t, float&) const { return false; }

    // GLSL type of the uniform the kit declares for this parameter.
    bool IsBooleanUniform() const;

protected:
    float value;

private:
    std::string name;
    std::string displayName;
    std::string group;
    uint32_t type;
    float defaultValue;
    bool visible = true;
};

class ParamRange : public Param {
public:
    ParamRange(std::string name, float defaultValue, float min, float max);
    static std::shared_ptr<ParamRange> Create(std::string name, float defaultValue, float min, float max) {
        return std::make_shared<ParamRange>(std::move(name), defaultValue, min, max);
    }
    bool SetValue(float v) override;  // clamped to min..max
    float GetMin() const override { return min; }
    float GetMax() const override { return max; }

private:
    float min, max;
};

class ParamOption : public Param {
public:
    ParamOption(std::string name, std::vector<std::string> labels, uint32_t defaultIndex);
    static std::shared_ptr<ParamOption> Create(std::string name, std::vector<std::string> labels,
                                               uint32_t defaultIndex) {
        return std::make_shared<ParamOption>(std::move(name), std::move(labels), defaultIndex);
    }
    // The value is an element index; one at or past the count, or below 0, selects element 0.
    bool SetValue(float v) override;
    float GetMax() const override;
    uint32_t GetNumElements() const override { return static_cast<uint32_t>(labels.size()); }
    const std::string* GetElementName(uint32_t i) const override;
    bool GetElementValue(uint32_t i, float& out) const override;

private:
    std::vector<std::string> labels;
};

}  // namespace ffglqs
