// The user name a request head carries: the caller's text, or, when the caller
// gives none, either nothing or the user that runs the process. The one place
// where the process user's name is read, for every export.
#pragma once

#include <cstdint>

#include "connection/context.h"

namespace tvbase {

enum class UserNameFallback {
    empty,        // a null name leaves the head's name empty
    processUser,  // a null name takes the process user, else "SSPI"
};

// Where the process user's name comes from (GetUserNameA in production).
using UserNameSource = bool (*)(char* buffer, uint32_t* size);

// The process user is read with a 40-byte buffer, so at most 39 characters; a
// longer name, or none at all, gives this text instead.
inline constexpr uint32_t kProcessUserBufferSize = 40;
inline constexpr const char* kUnknownUserName = "SSPI";

// Writes the process user's name (from source), or "SSPI" when it cannot be
// had in 40 bytes, into name when it fits size bytes.
void writeProcessUserName(char* name, uint32_t size, UserNameSource source);

// Fills context.userName, the process user's name coming from source. false
// with rc::kUserNameTooLong when the caller's text does not fit the
// context's field (nothing is then written).
bool fillUserName(ConnectionContext& context, const char* userName, UserNameFallback fallback,
                  UserNameSource source);

// A stand-in that tests put in place of platform::getUserName (same contract), so
// that its failure can be provoked; null in production.
UserNameSource& userNameStandIn();

// Where the process user's name comes from: the stand-in when one is set, else
// the platform.
UserNameSource processUserNameSource();

// No stand-in: how the library starts (resetProcessState calls it).
void resetConnectionState();

}  // namespace tvbase
