// The sign-on: password and integrated forms, their exchanges, and the
// completion into the caller's SignOnResult.
#pragma once

#include <cstdint>

#include "connection/context.h"
#include "connection/user_name.h"
#include "signon/signon_answer.h"
#include "tvbase.h"

namespace tvbase::signon {

// ---- Process-wide values ---------------------------------------------------------

// Set by the sign-on variant exports for one call, 0 otherwise
// (signon_exports.cpp); the password request carries them.
struct SignOnFlags {
    uint8_t webClientFlag = 0;    // 0 or 1
    uint8_t webSignOnMode = 0;    // 0, 1 or 2
    uint8_t multiServerFlag = 0;  // 0 or 1
};

// The flags as they stand now; tests read them to see that every path clears
// them.
SignOnFlags currentFlags();

// Sets the flags on construction and clears all three on destruction, so that
// no return path of an export can leave them set.
class FlagsScope {
  public:
    explicit FlagsScope(SignOnFlags values);
    ~FlagsScope();
    FlagsScope(const FlagsScope&) = delete;
    FlagsScope& operator=(const FlagsScope&) = delete;
};

// Replaces the plug-in's file name "tvsspi.dll", so that tests can try a missing
// library and a library without the entry point through the real loader; null
// in production.
const char*& pluginFileStandIn();

// No flags, no stand-in: how the library starts (resetProcessState calls it).
void resetSignOnState();

// ---- The common sign-on ------------------------------------------------------------

inline constexpr int kPasswordAreaSize = TVBASE_PASSWORD_AREA_SIZE;  // 50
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

// 1 when the user is signed on, 0 with *resultCode written otherwise: the one
// place of the sign-on that speaks the exports' 1/0.
int32_t commonSignOn(const SignOnArguments& arguments);

// ---- The password sign-on -------------------------------------------------------

// Builds the 256-byte PasswordSignOnBody of the layout from the context's
// userName, extraName and signOnOption and the process-wide flags, with the
// wrapped password field left empty. false, with rc::kUserNameTooLong /
// rc::kArgumentTooLong in the context, when a text does not fit its field
// (nothing written past a field, the body wiped).
bool buildPasswordBody(ConnectionContext& context, bool extended, uint8_t* body);
// Puts the context's wrappedPassword into its field of a built body. false, with
// rc::kArgumentTooLong in the context, when it does not fit.
bool putWrappedPassword(ConnectionContext& context, bool extended, uint8_t* body);

// CMD_SIGNON_PASSWORD in the given layout with the built body; on success the
// context's protocolLevel is the server's and answer holds the first 256 body
// bytes. The exchange buffer, which held the wrapped password, is wiped before
// returning; the body is the caller's to wipe.
bool passwordExchange(ConnectionContext& context, bool extended, const uint8_t* body,
                      uint8_t* answer);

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
bool preparationExchange(ConnectionContext& context, bool option, int32_t* waitTime);

// Loads the plug-in, lets it finish the sign-on on the context's socket into
// answer, and releases it. false with the code in the context. *reported says
// whether the plug-in answered with a code (its 2, "signed on", is code 0),
// which the caller sees even when the sign-on goes on.
bool runPlugin(ConnectionContext& context, int32_t waitTime, uint8_t* answer, bool* reported);

}  // namespace tvbase::signon
