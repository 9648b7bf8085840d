// The GL state a plugin must hand back unchanged, captured for comparison,
// and a count of every GL object alive in the context: what a host checks
// around each call into a plugin.
#pragma once

#include <string>
#include <vector>

namespace host {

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
    int Total() const { return programs + shaders + textures + buffers + vertexArrays + framebuffers + queries; }
    // Each kind's larger count of the two.
    GlObjectCount Largest(const GlObjectCount& other) const;
    // True when some kind has more objects than in `other`.
    bool AnyAbove(const GlObjectCount& other) const;
};

// Probes names 1..limit with glIs*. The default limit (0) is found by asking
// the context for fresh names: contexts that do not reuse names hand out ever
// higher ones, so a fixed limit would lose objects in a long run.
GlObjectCount CountGlObjects(unsigned limit = 0);

// Pending GL errors, drained; 0 when none.
unsigned DrainGlErrors();
// "GL_INVALID_ENUM" and so on; the number in hex for anything else.
std::string GlErrorName(unsigned error);

}  // namespace host
