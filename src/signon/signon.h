// The sign-on: password and integrated forms, their exchanges, and the
// completion into the caller's SignOnResult.
#pragma once

#include <cstdint>

#include "connection/context.h"
#include "connection/user_name.h"
#include "tvbase.h"

namespace tvbase::signon {

// ---- Process-wide values ---------------------------------------------------------

// Set by the variant exports for the length of one call, 0 at every other time.
// The password request carries them to the server.
struct ProcessFlags {
    uint8_t webClientFlag;    // 0 or 1
    uint8_t webSignOnMode;    // 0, 1 or 2
    uint8_t multiServerFlag;  // 0 or 1
};

// The current values (tests read them to see that every path clears them).
ProcessFlags currentFlags();

// Sets the values on construction and clears all three on destruction, so that
// no return path of an export can leave them set.
class FlagsScope {
  public:
    explicit FlagsScope(ProcessFlags values);
    ~FlagsScope();
    FlagsScope(const FlagsScope&) = delete;
    FlagsScope& operator=(const FlagsScope&) = delete;
};

// ---- The common sign-on ------------------------------------------------------------

inline constexpr int kPasswordAreaSize = TVBASE_PASSWORD_AREA_SIZE;  // 50
inline constexpr int kAnswerSize = 256;
inline constexpr uint16_t kOptionBit = 0x02;

// The eight arguments every sign-on export takes.
struct SignOnArguments {
    platform::SocketHandle socket;
    const char* extraName;
    const char* userName;
    const char* password;  // a 50-byte area, or null
    uint16_t signOnKind;
    int16_t* level;
    int32_t* resultCode;
    SignOnResult* result;
};

// 1 when the user is signed on, 0 with *resultCode written otherwise.
int32_t commonSignOn(const SignOnArguments& arguments);

// ---- The password sign-on -------------------------------------------------------

// Builds the 256-byte PasswordSignOnBody of the layout from the context's
// userName, extraName, wrappedPassword and signOnOption and the process-wide
// values. 1, or 0 with rc::kUserNameTooLong / rc::kArgumentTooLong when a text
// does not fit its field (nothing written past a field).
int buildPasswordBody(const ConnectionContext& context, bool extended, uint8_t* body,
                      int32_t* failure);

// CMD_SIGNON_PASSWORD in the given layout; on success the context's
// protocolLevel is the server's and answer holds the first 256 body bytes. The
// exchange buffer, which held the wrapped password, is wiped before returning.
int passwordExchange(ConnectionContext& context, bool extended, uint8_t* answer);

// ---- The integrated sign-on -----------------------------------------------------

inline constexpr uint16_t kDefaultWaitTime = 60;
inline constexpr uint16_t kShortestWaitTime = 30;
inline constexpr uint16_t kLongestWaitTime = 3600;

// The wait time for a value read from the profile: its low 16 bits, held to 30..3600.
uint16_t clampWaitTime(unsigned profileValue);
// "SSPIWaitTime" of section "ZAVIRUD" in "zavirud.ini", read now, 60 when missing,
// clamped.
uint16_t readWaitTime();

// CMD_SIGNON_INTEGRATED with the wait time: on success the context's
// protocolLevel is the server's and *waitTime what was sent.
int preparationExchange(ConnectionContext& context, bool option, int32_t* waitTime);

// Loads the plug-in, lets it finish the sign-on on the socket into answer, and
// releases it. 1 to go on with the completion; 0 with *resultCode written.
int runPlugin(platform::SocketHandle socket, int32_t waitTime, uint8_t* answer,
              int32_t* resultCode);

// The name of the process user into name (40 bytes, as the Windows call is made
// with), or "SSPI" when it cannot be had.
void processUserName(char* name, uint32_t size);

// ---- Test hooks -------------------------------------------------------------------
// Both default to the real thing; tests set them and put them back (null).

// Stands in for platform::getUserName (same contract) so that its failure can be
// provoked.
using tvbase::UserNameSource;
void setUserNameSourceForTests(UserNameSource source);

// Replaces the plug-in's file name "tvsspi.dll", so that a missing library and a
// library without the entry point can be tried through the real loader.
void setPluginFileNameForTests(const char* fileName);

}  // namespace tvbase::signon
