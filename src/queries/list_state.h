// The lists' process-wide state: the caches a Count keeps until the last page is
// taken, the context of the last Count (whose record count and level the Data
// calls page by) and the remembered host name that turns host information and
// multi-host start-up requests into their named variants.
//
// Every call below takes the lists' own lock, so that threads calling the list
// exports at once, without a lock of their own, never corrupt the state nor see
// a page torn by another thread's Count. What each thread gets still follows the
// process-wide rules: one list conversation at a time, the last Count's list is
// the one the Data calls page out. The lock is held only while the state is read
// or changed, never across a call to the server.
#pragma once

#include <cstddef>
#include <cstdint>

#include "connection/context.h"
#include "queries/record_block.h"
#include "tvbase.h"

namespace tvbase {

inline constexpr int kRememberedNameSize = 128;

enum class ListKind { hostDefinitions, hostInfo };

struct ListState {
    ConnectionContext savedListContext{};
    char rememberedName[kRememberedNameSize] = {};
    // Each cache holds its records already in the caller's form, so a Data call is
    // a bounded copy of whole records.
    RecordBlock hostDefinitionCache{sizeof(HostDefinitionName)};
    RecordBlock hostInfoShortCache{sizeof(HostInfoEntry)};
    RecordBlock hostInfoLongCache{sizeof(HostInfoEntry)};
};

// The state itself, unlocked: for tests that look at it from one thread.
ListState& listState();

// No lists, no saved context, no remembered name: how the library starts
// (resetProcessState calls it).
void resetListState();

// Replaces rememberedName (an empty text empties it). false, leaving it as it
// was, when the text has more than 127 characters.
bool rememberName(const char* name);

// A copy of the whole remembered-name field, as the named requests send it.
void copyRememberedName(char (&out)[kRememberedNameSize]);

// Keeps a successfully gathered list: it replaces the kind's cache (for host
// information, the one of the context's record layout), and the call's context
// becomes the saved list context. gathered is left empty.
void keepList(ListKind kind, RecordBlock& gathered, const ConnectionContext& context);

// One Data call: copies up to maxCount records from position index of the kind's
// cache into out and writes the number copied to delivered. The saved record
// count bounds the page, and so does the cache's own count, so nothing beyond the
// cache is ever read. The page that reaches the saved count releases the cache
// and clears the saved context. A negative index or maxCount, or a missing out
// array where records would go, delivers 0 and changes nothing.
// Each record reaches the caller in a slot of outRecordSize bytes, which may be
// wider than the cache's own records (the rest of the slot is zero-filled).
void deliverPage(ListKind kind, void* out, size_t outRecordSize, int16_t maxCount, int16_t index,
                 int16_t* delivered);

}  // namespace tvbase
