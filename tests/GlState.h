// The GL state a plugin must hand back unchanged, captured for comparison,
// and a count of every GL object alive in the context.
#pragma once

#include <string>
#include <vector>

namespace qorfx::test {

struct GlState {
    std::vector<std::pair<std::string, long long>> values;  // name, value
    // Names of the values that differ, with both sides; empty when equal.
    std::string Diff(const GlState& other) const;
};

GlState CaptureGlState();

struct GlObjectCount {
    int programs = 0, shaders = 0, textures = 0, buffers = 0, vertexArrays = 0, framebuffers = 0, queries = 0;
    bool operator==(const GlObjectCount&) const = default;
    std::string Describe() const;
};

// Probes names 1..limit with glIs*: enough for the objects a test makes.
GlObjectCount CountGlObjects(unsigned limit = 2048);

// Pending GL errors, drained; 0 when none.
unsigned DrainGlErrors();

}  // namespace qorfx::test
