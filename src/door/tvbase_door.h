// The door: the few internals of the library that its own tools may use, and
// nothing else of src/. The tools (tools/client and the front-ends over it)
// build with this folder and include/ on their include path, never src/, so a
// tool that reaches for another internal header does not compile.
//
// It holds only what a tool cannot have from the 21 exports: connecting at a
// port of the caller's within a deadline, the result codes in words and by
// family, wiping secrets, the settings a tool reports on, and a look at the
// wire heads for a trace. The header stands alone (the standard library and
// tvbase.h); every call forwards to the routine of the core named beside it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tvbase.h"

namespace tvbase::door {

// ---- Connecting -----------------------------------------------------------------

// The port the library reaches when the "ZOVIV" service is not registered.
extern const uint16_t kDefaultPort;
extern const char* const kServiceName;

// The "ZOVIV" service's port (platform::getServicePort): true when registered.
bool servicePort(uint16_t* port);

// What the connect knows of servers, for a front-end that connects a socket
// itself and then reads the level as connectHost does: the probe asks at
// clientLevel; an answer above it reads as clientLevel, an answer in
// renamedLevels as its spoken level; a refusal with oldServerCode means a
// server of oldServerLevel, which takes user names of at most
// oldServerUserNameLimit characters (longer ones fail with
// oldServerLongUserNameCode).
struct LevelRename {
    int16_t answered;
    int16_t spoken;
};
struct ConnectionFacts {
    uint16_t defaultPort;
    std::string_view serviceName;
    int16_t clientLevel;
    int16_t oldServerLevel;
    int32_t oldServerCode;
    size_t oldServerUserNameLimit;
    int32_t oldServerLongUserNameCode;
    const LevelRename* renamedLevels;
    size_t renamedLevelCount;
};
ConnectionFacts connectionFacts();

// What tvbase_ConnectHost does, at port (0: the service's) and, when timeoutMs
// is above 0, with connecting and the probe bounded by it as a whole
// (openConnection). The outputs are tvbase_ConnectHost's; *timedOut tells
// whether a failure was the bound running out, rather than a refusal or
// nothing to try. The socket is closed with tvbase_DestroyConnect.
int32_t connectHost(const char* host, uint16_t port, int64_t timeoutMs, const char* userName,
                    int32_t* resultCode, tvbase_socket* socket, HostConnectInfo* info,
                    bool* timedOut);

// Every later send and receive on the socket waits at most this long (0: no
// limit), and then fails with the time-out code. false when it cannot be set.
bool limitEachWait(tvbase_socket socket, int64_t milliseconds);

// ---- Result codes ------------------------------------------------------------------

// The codes a tool tells apart by name.
extern const int32_t kTimedOut;
extern const int32_t kHostNotFound;
extern const int32_t kSignOnRefused;
extern const int32_t kNoMemory;

// One line for people: the table's meaning, or the rule a code outside the
// table follows (describeResultCode beside the result-code table).
std::string describeResultCode(int32_t code);
// The constant's name in the table ("kTimedOut"), empty for a code outside it.
std::string_view resultCodeName(int32_t code);

// Where a failure comes from (resultCodeFamily beside the table).
enum class CodeFamily {
    none,     // 0
    socket,   // a row for a socket or stream failure (1101-1199)
    winsock,  // a Windows Sockets number without a row of its own
    library,  // a check of the library's own (a bad argument, no memory, ...)
    server,   // a status the server answered with
    plugin,   // the integrated sign-on plug-in failed
};
CodeFamily codeFamily(int32_t code);
// A resolver answer that means the name has no address, as opposed to a
// resolver that could not be asked.
bool resolverFoundNothing(int32_t code);

// The table as the bindings' generators read it, row by row.
struct ResultCodeEntry {
    int32_t code;
    std::string_view name;
    std::string_view meaning;
    std::array<int, 3> winsock;  // 0 ends the list
    std::string_view onlyForCall;
    int status;  // the server status the code stands for, 0 for none
};
size_t resultCodeCount();
ResultCodeEntry resultCodeAt(size_t index);

// ---- Secrets and settings ------------------------------------------------------------

// Wipes memory in a way the compiler cannot drop.
void wipe(void* data, size_t length);
// Whether a wrapping key phrase is configured, without keeping it.
bool keyPhraseConfigured();
// Reads the key phrase once and keeps it in the process, removed from the
// environment, where a look at the process would find it (holdWrappingKeyPhrase):
// before any thread starts. false when none is configured.
bool holdKeyPhrase();
// The key phrase as held (or configured), for a program that hands it on to a
// process of its own over a private channel; empty when none. Wipe it after.
void readKeyPhrase(char* output, uint32_t size);
// Holds phrase as the key phrase (a worker given it by its front); false when
// it is empty or does not fit.
bool holdKeyPhrase(const char* phrase);
// The process user's name as the library's sign-on finds it.
bool processUserName(char* buffer, uint32_t* size);

// ---- The wire, for a trace --------------------------------------------------------------

inline constexpr int kHeadSize = 256;

struct HeadView {
    bool extended;
    uint16_t commandOrStatus;
    int16_t protocolLevel;
    uint16_t messageLength;
    uint16_t serverLevel;
    uint16_t moreFollows;
};
// A request head the library sent at level, in the layout it was sent in.
HeadView readRequestHead(const uint8_t* head, int16_t level);
// An answer head, in the layout of the request it answers.
HeadView readResponseHead(const uint8_t* head, bool extended);
// The command's name, or null for a number the library does not send.
const char* commandName(uint16_t command);

// Told what each send and receive on any socket moved, after the call; it must
// not block or call the library. Null removes it.
struct WireObserver {
    void (*sent)(void* user, const void* data, int count);
    void (*received)(void* user, const void* data, int count);
    void* user;
};
void observeWire(const WireObserver* observer);

}  // namespace tvbase::door
