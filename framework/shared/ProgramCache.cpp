#include "framework/shared/ProgramCache.h"

#include <list>
#include <mutex>

#include "kit/ffglex/Platform.h"

namespace qorfx {

struct ProgramCacheEntry {
    void* context;
    std::string key;
    GLuint program;
    int useCount;
};

struct ProgramCache::Impl {
    mutable std::mutex mutex;
    std::list<ProgramCacheEntry> entries;  // stable addresses: holders keep pointers
};

ProgramCache& ProgramCache::Instance() {
    static ProgramCache cache;
    return cache;
}

// Static, not heap-allocated: a host may unload the module, and memory it never
// freed would stay behind. Destroying the list makes no GL call, so programs a
// host never released stay with its contexts.
ProgramCache::Impl& ProgramCache::impl() const {
    static Impl state;
    return state;
}

GLuint ProgramCache::Acquire(const std::string& vertex, const std::string& geometry, const std::string& fragment,
                             const std::function<GLuint()>& build, ProgramCacheEntry** entry) {
    *entry = nullptr;
    void* ctx = kit::CurrentGLContext();
    // \x1f cannot occur in shader text, so distinct sources give distinct keys.
    const std::string key = vertex + '\x1f' + geometry + '\x1f' + fragment + '\x1f';
    Impl& s = impl();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        for (auto& e : s.entries) {
            // A program deleted behind our back is skipped, not reused.
            if (e.context == ctx && e.key == key && glIsProgram(e.program) == GL_TRUE) {
                ++e.useCount;
                *entry = &e;
                return e.program;
            }
        }
    }
    const GLuint program = build();
    if (!program) return 0;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.entries.push_back({ctx, key, program, 1});
    *entry = &s.entries.back();
    return program;
}

GLuint ProgramCache::Acquire(const std::string& vertex, const std::string& geometry, const std::string& fragment,
                             void** token) {
    ProgramCacheEntry* entry = nullptr;
    const GLuint program = Acquire(
        vertex, geometry, fragment, [&] { return ffglex::LinkProgram(vertex, geometry, fragment); }, &entry);
    *token = entry;
    return program;
}

void ProgramCache::Release(ProgramCacheEntry* entry) {
    if (!entry) return;
    GLuint toDelete = 0;
    {
        Impl& s = impl();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (--entry->useCount > 0) return;
        toDelete = entry->program;
        s.entries.remove_if([entry](const ProgramCacheEntry& e) { return &e == entry; });
    }
    if (toDelete && glIsProgram(toDelete) == GL_TRUE) glDeleteProgram(toDelete);
}

size_t ProgramCache::EntryCount() const {
    std::lock_guard<std::mutex> lock(impl().mutex);
    return impl().entries.size();
}

int ProgramCache::UseCount(const ProgramCacheEntry* entry) const {
    std::lock_guard<std::mutex> lock(impl().mutex);
    return entry ? entry->useCount : 0;
}

}  // namespace qorfx
