// Every value the library keeps beyond one call, in one place.
//
// All of it lives in the library's own memory and, but for the salt generator,
// nothing is locked: the library supports one list conversation at a time (a
// Count and its Data calls, not interleaved with the other list), sign-on calls
// that do not overlap, and each connection used by one thread at a time.
//
//   lists         the caches a Count keeps until the last page is taken, the
//                 context of the last Count (whose record count and level the Data
//                 calls page by) and the remembered host name that turns host
//                 information and multi-host start-up requests into their named
//                 variants (queries/list_state.h works on them)
//   signOnFlags   set by the sign-on variant exports for one call, 0 otherwise
//                 (signon/signon_exports.cpp); the password request carries them
//   testOverrides stand-ins that tests put in place of the process user's name and
//                 of the plug-in's file name; null in production
//
// Kept where they are used, because they are not this library's to reset:
//   the salt generator's state (wrap/password_wrap.cpp), guarded by its own lock
//   and moved on by every draw, never reset; the memory regions lists have given
//   back (queries/list_memory.cpp), guarded by their own lock, a cache that holds
//   nothing a later list could see; and, below the seam, each backend's
//   Winsock start-up count and socket hooks (platform/*/sockets.cpp), which stand
//   for the operating system's own state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "connection/context.h"
#include "connection/user_name.h"
// The caches are the lists' own block type: a plain container that depends on
// nothing, kept with the list code.
#include "queries/record_block.h"
#include "tvbase.h"

namespace tvbase {

inline constexpr int kRememberedNameSize = 128;

struct ListState {
    ConnectionContext savedListContext{};
    char rememberedName[kRememberedNameSize] = {};
    // Each cache holds its records already in the caller's form, so a Data call is
    // a bounded copy of whole records.
    RecordBlock hostDefinitionCache{sizeof(HostDefinitionName)};
    RecordBlock hostInfoShortCache{sizeof(HostInfoEntry)};
    RecordBlock hostInfoLongCache{sizeof(HostInfoEntry)};
    // The most bytes the last successful Count held at once while gathering and
    // storing its list (benchmarks and tests compare it with the kept cache).
    size_t lastGatherPeakBytes = 0;
};

struct SignOnFlags {
    uint8_t webClientFlag = 0;    // 0 or 1
    uint8_t webSignOnMode = 0;    // 0, 1 or 2
    uint8_t multiServerFlag = 0;  // 0 or 1
};

struct TestOverrides {
    // Stands in for platform::getUserName (same contract), so that its failure
    // can be provoked.
    UserNameSource userNameSource = nullptr;
    // Replaces the plug-in's file name "tvsspi.dll", so that a missing library and
    // a library without the entry point can be tried through the real loader.
    const char* pluginFileName = nullptr;
};

struct ProcessState {
    ListState lists;
    SignOnFlags signOnFlags;
    TestOverrides testOverrides;
};

ProcessState& processState();

// Where the process user's name comes from: the test stand-in when one is set,
// else the platform.
UserNameSource processUserNameSource();

// Puts every value above back to how the library starts: no lists, no saved
// context, no remembered name, no flags, no stand-ins. For tests.
void resetProcessState();

}  // namespace tvbase
