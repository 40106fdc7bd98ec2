// Session and CSRF tokens: 32 random bytes as 64 lower-case hex digits (the
// form wellFormedToken in api_input.h accepts).
#pragma once

#include <string>

namespace tvbase::web {

// Ends the process when the system has no randomness to give: a guessable
// token is worse than no session at all.
std::string randomToken();

}  // namespace tvbase::web
