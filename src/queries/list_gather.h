// Reading a list: the responses to one list request, as many as the server marks
// with moreFollows, each body a run of fixed-size records.
#pragma once

#include <cstdint>

#include "connection/context.h"
#include "connection/framing.h"
#include "connection/result_codes.h"
#include "queries/list_state.h"

namespace tvbase {

// Reads responses until the list ends: a head announcing no body (or one byte)
// ends it whatever moreFollows says; otherwise the body's whole records (its
// length divided by wireRecordSize) go to the sink, and the list goes on while
// moreFollows is 1. context.recordCount counts the records. Fails with the
// transport or status code, rc::kBodyTooLong for a body beyond the exchange
// buffer, rc::kTooManyRecords when the list would pass 32767 records, or
// rc::kNoMemory; in each case before the body is received.
//
// The sink takes the records while the body they came in is still in cache:
//   bool reserve(int32_t total)                       room for total records in all
//   void take(const uint8_t* records, int32_t count)  the next count records
template <typename Sink>
bool gatherList(ConnectionContext& context, ExchangeBuffer& buffer, HeadLayout layout,
                int wireRecordSize, Sink& sink) {
    for (;;) {
        ResponseHead head{};
        if (!receiveResponseHead(context, buffer, layout, &head)) return false;
        // The count of one stands for an empty body in the list exchanges too: no
        // receive is made for it.
        if (head.bodyLength <= 1) return true;
        if (head.bodyLength > kExchangeBufferSize) {
            context.resultCode = rc::kBodyTooLong;
            return false;
        }
        const int32_t n = head.bodyLength / wireRecordSize;
        if (context.recordCount + n > kMaxListRecords) {
            context.resultCode = rc::kTooManyRecords;
            return false;
        }
        if (!sink.reserve(context.recordCount + n)) {
            context.resultCode = rc::kNoMemory;
            return false;
        }
        if (!receiveBody(context, buffer, head.bodyLength)) return false;
        sink.take(buffer, n);
        context.recordCount += n;
        if (head.moreFollows != 1) return true;
    }
}

}  // namespace tvbase
