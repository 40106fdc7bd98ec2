// The process-wide state of the two lists: the caches a Count call keeps until
// the last page is taken, the context of the last Count (whose record count and
// level the Data calls page by), and the remembered host name that turns host
// information and multi-host start-up requests into their named variants.
//
// Nothing here is locked: the library supports one list conversation at a time
// (a Count and its Data calls), from one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "connection/context.h"
#include "queries/record_block.h"
#include "tvbase.h"

namespace tvbase {

inline constexpr int kRememberedNameSize = 128;
// The counts reach the caller as signed 16-bit numbers.
inline constexpr int32_t kMaxListRecords = 32767;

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

ListState& listState();

// Replaces rememberedName (an empty text empties it). false, leaving it as it
// was, when the text has more than 127 characters.
bool rememberName(const char* name);

// Keeps a successfully gathered list: it replaces the cache, and the call's
// context becomes the saved list context.
void keepList(RecordBlock& cache, RecordBlock& gathered, const ConnectionContext& context);

// One Data call: copies up to maxCount records from position index of the cache
// into out and writes the number copied to delivered. The saved record count
// bounds the page, and so does the cache's own count, so nothing beyond the cache
// is ever read. The page that reaches the saved count releases the cache and
// clears the saved context. A negative index or maxCount, or a missing out array
// where records would go, delivers 0 and changes nothing.
void deliverPage(RecordBlock& cache, void* out, int16_t maxCount, int16_t index,
                 int16_t* delivered);

}  // namespace tvbase
