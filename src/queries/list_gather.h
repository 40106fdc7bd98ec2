// Reading a list: the responses to one list request, as many as the server marks
// with moreFollows, each body a run of fixed-size records.
#pragma once

#include <cstdint>

#include "connection/context.h"
#include "connection/framing.h"
#include "queries/record_block.h"

namespace tvbase {

// Turns one record of a body into the next record of the gathered block (which
// arrives zero-filled).
using RecordConverter = void (*)(const uint8_t* wire, uint8_t* gathered);

// Reads responses until the list ends: a head announcing no body (or one byte)
// ends it whatever moreFollows says; otherwise the body's whole records (its
// length divided by wireRecordSize) are converted into gathered, and the list
// goes on while moreFollows is 1. context.recordCount counts the records.
// Fails with the transport or status code, rc::kBodyTooLong for a body beyond
// the exchange buffer, rc::kTooManyRecords when the list would pass 32767
// records, or rc::kNoMemory; in each case before the body is received.
int gatherList(ConnectionContext& context, ExchangeBuffer& buffer, HeadLayout layout,
               int wireRecordSize, RecordConverter convert, RecordBlock& gathered);

}  // namespace tvbase
