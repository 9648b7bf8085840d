#include "framework/shared/TargetPool.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "kit/ffglex/Platform.h"

namespace qorfx {

struct SharedTargetEntry {
    void* context;
    int width, height;
    GLenum format;
    int useCount;
    ffglex::FFGLFBO target;
};

namespace {
// No lock: only used from GL calls on the host's render thread. When the module
// is unloaded, entries a host never released are freed without GL calls: their
// targets belong to host contexts that may be gone.
struct PoolEntries : std::vector<std::unique_ptr<SharedTargetEntry>> {
    ~PoolEntries() {
        for (auto& e : *this) e->target.Abandon();
    }
};

PoolEntries& Pool() {
    static PoolEntries pool;
    return pool;
}

bool Matches(const SharedTargetEntry& e, void* ctx, int w, int h) {
    return e.context == ctx && e.width == w && e.height == h && e.format == GL_RGBA8 && e.target.Exists();
}
}  // namespace

SharedTargetHolder::~SharedTargetHolder() { ReleaseSharedTarget(*this); }

SharedTargetHolder::SharedTargetHolder(SharedTargetHolder&& other) noexcept
    : entry(std::exchange(other.entry, nullptr)) {}

SharedTargetHolder& SharedTargetHolder::operator=(SharedTargetHolder&& other) noexcept {
    if (this != &other) {
        ReleaseSharedTarget(*this);
        entry = std::exchange(other.entry, nullptr);
    }
    return *this;
}

const ffglex::FFGLFBO* SharedTargetHolder::Target() const { return entry ? &entry->target : nullptr; }

bool AcquireSharedTarget(SharedTargetHolder& holder, int w, int h) {
    void* ctx = kit::CurrentGLContext();
    if (holder.entry && Matches(*holder.entry, ctx, w, h)) return true;
    ReleaseSharedTarget(holder);
    for (auto& e : Pool()) {
        if (Matches(*e, ctx, w, h)) {
            ++e->useCount;
            holder.entry = e.get();
            return true;
        }
    }
    auto e = std::make_unique<SharedTargetEntry>();
    e->context = ctx;
    e->width = w;
    e->height = h;
    e->format = GL_RGBA8;
    e->useCount = 1;
    if (!e->target.Create(w, h, GL_RGBA8)) return false;
    holder.entry = e.get();
    Pool().push_back(std::move(e));
    return true;
}

void ReleaseSharedTarget(SharedTargetHolder& holder) {
    SharedTargetEntry* e = holder.entry;
    holder.entry = nullptr;
    if (!e || --e->useCount >= 1) return;
    auto& pool = Pool();
    auto it = std::find_if(pool.begin(), pool.end(), [e](const auto& p) { return p.get() == e; });
    if (it != pool.end()) pool.erase(it);  // releases the target
}

int SharedTargetUseCount(const SharedTargetHolder& holder) { return holder.entry ? holder.entry->useCount : 0; }

size_t SharedTargetPoolSize() { return Pool().size(); }

}  // namespace qorfx
