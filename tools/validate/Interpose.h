// The validator stands between the plugin and the GL allocation calls: it
// exports them (and the get-proc-address functions GL loaders fill their
// tables through) from its own executable, so a plugin's lookup lands here.
// Each call is forwarded; while the plugin has control, what it allocated
// without data is logged and, when asked, filled with a loud pattern, so a
// pass that reads a target it never wrote shows it.
#pragma once

#include <climits>
#include <string>
#include <vector>

namespace qorfx::validate::interpose {

// Between these, allocations are the plugin's; `call` names the plugin call
// in progress and is read when an allocation is logged.
void EnterPlugin(const char* call);
void LeavePlugin();
bool InPlugin();
// True while the validator is filling: GL messages then are its own.
bool Filling();

// Fill the allocations numbered [from, to) made inside plugin calls from now
// on (numbers count from the last ClearLog); off fills none.
void Poison(bool on, long from = 0, long to = LONG_MAX);
// Log allocations (always while poisoning); off, they are only counted.
void Record(bool on);

struct Allocation {
    long number;
    std::string what;  // "2D texture level 0, 64x36, GL_RGBA16F", "buffer of 4096 bytes"
    std::string call;  // the plugin call that made it
    bool filled;       // false when the format cannot be filled (say, compressed)
};
const std::vector<Allocation>& Log();
void ClearLog();

// Empty when the plugin's GL calls come through here; else why not (a
// reason to say the poison check could not run).
std::string Problem();

}  // namespace qorfx::validate::interpose
