// Process-wide cache of linked programs, keyed by GL context and exact source
// text: every instance in a context shares one program per distinct source.
// Entries are reference-counted; the last release deletes the program. It is
// the kit's program source in every process that makes an FXBase.
#pragma once

#include <functional>
#include <string>

#include "kit/ffglex/FFGLShader.h"
#include "kit/ffglex/GL.h"

namespace qorfx {

struct ProgramCacheEntry;

class ProgramCache final : public ffglex::ProgramSource {
public:
    static ProgramCache& Instance();

    // The kit's interface: the program linked by ffglex::LinkProgram when
    // this context has none for these texts yet.
    GLuint Acquire(const std::string& vertex, const std::string& geometry, const std::string& fragment,
                   void** token) override;
    void Release(void* token) override { Release(static_cast<ProgramCacheEntry*>(token)); }

    // A program for these texts in the current context: an existing one
    // (use count + 1) or one made by build (0 = failed, nothing cached).
    // Returns the program name and sets *entry; 0 and null on failure.
    GLuint Acquire(const std::string& vertex, const std::string& geometry, const std::string& fragment,
                   const std::function<GLuint()>& build, ProgramCacheEntry** entry);
    // Use count - 1; at 0 the entry goes and its program is deleted if it still is one.
    void Release(ProgramCacheEntry* entry);

    // For tests and diagnostics.
    size_t EntryCount() const;
    int UseCount(const ProgramCacheEntry* entry) const;

private:
    ProgramCache() = default;
    struct Impl;
    Impl& impl() const;
};

}  // namespace qorfx
