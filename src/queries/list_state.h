// The work on the lists' process-wide state (connection/process_state.h): the
// remembered name, keeping a gathered list and delivering its pages.
#pragma once

#include <cstdint>

#include "connection/context.h"
#include "connection/process_state.h"
#include "queries/record_block.h"

namespace tvbase {

// The counts reach the caller as signed 16-bit numbers.
inline constexpr int32_t kMaxListRecords = 32767;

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
// Each record reaches the caller in a slot of outRecordSize bytes, which may be
// wider than the cache's own records (the rest of the slot is zero-filled).
void deliverPage(RecordBlock& cache, void* out, size_t outRecordSize, int16_t maxCount,
                 int16_t index, int16_t* delivered);

}  // namespace tvbase
