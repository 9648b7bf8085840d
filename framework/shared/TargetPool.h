// Process-wide pool of RGBA8 offscreen targets, shared by size within one GL
// context and reference-counted. Users clear a shared target before drawing
// and never rely on what an earlier frame left in it.
#pragma once

#include "kit/ffglex/FFGLFBO.h"

namespace qorfx {

struct SharedTargetEntry;

// A reference to one pool entry, or none; it lets go of its entry when it
// goes (with the entry's context current, as for every GL owner).
class SharedTargetHolder {
public:
    SharedTargetHolder() = default;
    ~SharedTargetHolder();
    // Movable: the reference goes along; the moved-from holder is empty.
    SharedTargetHolder(SharedTargetHolder&& other) noexcept;
    SharedTargetHolder& operator=(SharedTargetHolder&& other) noexcept;
    SharedTargetHolder(const SharedTargetHolder&) = delete;
    SharedTargetHolder& operator=(const SharedTargetHolder&) = delete;

    bool Holds() const { return entry != nullptr; }
    const ffglex::FFGLFBO* Target() const;

private:
    friend bool AcquireSharedTarget(SharedTargetHolder&, int, int);
    friend void ReleaseSharedTarget(SharedTargetHolder&);
    friend int SharedTargetUseCount(const SharedTargetHolder&);
    SharedTargetEntry* entry = nullptr;
};

// The holder refers to a w x h target of the current context afterwards, or to none on failure.
bool AcquireSharedTarget(SharedTargetHolder& holder, int width, int height);
void ReleaseSharedTarget(SharedTargetHolder& holder);

// For tests: the use count of the holder's entry (0 when none), and the pool size.
int SharedTargetUseCount(const SharedTargetHolder& holder);
size_t SharedTargetPoolSize();

}  // namespace qorfx
