// Parameter values as users write them, each with what every entry point must
// make of it: the float it lands on, or the words it is refused with.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>

namespace qorfx::test {

struct ValueCase {
    // A name gtest can show: the index in the table.
    friend void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name << "=" << c.text; }
    const char* name;
    const char* text;      // as --set writes it
    nlohmann::json value;  // as a preset file and the studio's JSON write it
    const char* param;     // the parameter it lands on; null when refused
    float expected;
    const char* refusal;  // part of the message when refused
};

inline const ValueCase kValueCases[] = {
    {"Grid", "0.25", 0.25, "Grid", 0.25f, nullptr},
    {"Bg Hue", "0.5", 0.5, "Bg_Hue", 0.5f, nullptr},  // by display name
    {"Material", "Sparks", "Sparks", "Material", 9, nullptr},
    {"Material", "9", 9, "Material", 9, nullptr},  // an option by its number
    {"Render Scale", "75%", "75%", "Render_Scale", 2, nullptr},
    {"Saturation", "3", 3, "Saturation", 3, nullptr},  // the top of the range
    // More digits than a float holds: the same float from the text and from JSON.
    {"Mix", "0.123456789", 0.123456789, "Mix", 0.123456789f, nullptr},
    {"Motion Decay", "0.92", 0.92, "Motion_Decay", 0.92f, nullptr},
    // Just below a tie between two floats, and the nearest double on it: read as a double first everywhere.
    {"Grid", "0.50000002980232238", 0.50000002980232238, "Grid", 0.5f, nullptr},
    {"Material", "1.5", 1.5, nullptr, 0, "\"1.5\" is not a value of Material; its options are: \"None\""},
    {"Material", "12", 12, nullptr, 0, "value 12 is out of range for Material"},
    {"Material", "Glitter", "Glitter", nullptr, 0, "\"Glitter\" is not a value of Material; its options are"},
    {"Grid", "1.5", 1.5, nullptr, 0, "value 1.5 is out of range for Grid (0..1)"},
    {"Grid", "lots", "lots", nullptr, 0, "\"lots\" is not a value of Grid (a number is expected)"},
    {"Grid", "1e39", 1e39, nullptr, 0, "Grid needs a finite number"},  // beyond a float
    {"Sparkle", "1", 1, nullptr, 0, "unknown parameter \"Sparkle\"; the parameters are: Bg_Hue, Grid"},
};

}  // namespace qorfx::test
