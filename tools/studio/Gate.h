// The gate in front of every route: the Host a request names, the run's token,
// the Origin of a change and how a body is sent; and the headers every answer
// carries. A server on the loopback can be reached by any page the user visits.
#pragma once

#include <httplib.h>

#include <functional>
#include <string>

namespace qorfx::studio {

// The cookie the printed address's token becomes.
inline constexpr char kTokenCookie[] = "qorfx_studio";

// 16 bytes from the kernel's CSPRNG as 32 lowercase hex digits; empty on failure.
std::string NewToken();

// Puts the gate in front of `server`'s routes and its headers on every answer.
// `listen` (the address listened on) is answered to besides the loopback's
// names; `passed` runs for each request that has the token.
void InstallGate(httplib::Server& server, const std::string& listen, const std::string& token,
                 std::function<void()> passed);

}  // namespace qorfx::studio
