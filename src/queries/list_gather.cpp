#include "queries/list_gather.h"

#include "connection/result_codes.h"
#include "queries/list_state.h"

namespace tvbase {

int gatherList(ConnectionContext& context, ExchangeBuffer& buffer, HeadLayout layout,
               int wireRecordSize, RecordConverter convert, RecordBlock& gathered) {
    for (;;) {
        ResponseHead head{};
        if (!receiveResponseHead(context, buffer, layout, &head)) return 0;
        // The count of one stands for an empty body in the list exchanges too: no
        // receive is made for it.
        if (head.bodyLength <= 1) return 1;
        if (head.bodyLength > kExchangeBufferSize) {
            context.resultCode = rc::kBodyTooLong;
            return 0;
        }
        const int32_t n = head.bodyLength / wireRecordSize;
        if (context.recordCount + n > kMaxListRecords) {
            context.resultCode = rc::kTooManyRecords;
            return 0;
        }
        if (!gathered.reserve(context.recordCount + n)) {
            context.resultCode = rc::kNoMemory;
            return 0;
        }
        if (!receiveBody(context, buffer, head.bodyLength)) return 0;
        for (int32_t i = 0; i < n; ++i) {
            convert(buffer + static_cast<size_t>(i) * wireRecordSize, gathered.append());
            ++context.recordCount;
        }
        if (head.moreFollows != 1) return 1;
    }
}

}  // namespace tvbase
