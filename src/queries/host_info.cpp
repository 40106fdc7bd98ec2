// tvbase_GetVBHostInfCount and tvbase_GetVBHostInfData: the server's host
// information records, in received order, kept until the last page is taken.
//
// The record layouts: queries/body_decoders.h.
#include <cstring>

#include "connection/framing.h"
#include "connection/result_codes.h"
#include "connection/server_call.h"
#include "queries/body_decoders.h"
#include "queries/list_gather.h"
#include "queries/list_measures.h"
#include "queries/list_state.h"
#include "tvbase.h"

using namespace tvbase;

namespace {

// Decodes each record straight into the next entry of the block. The gather
// hands whole records only, and a whole record writes every byte of its entry,
// so the entry is taken unfilled and each byte is written once.
struct HostInfoSink {
    RecordBlock& block;
    bool longLayout;
    bool reserve(int32_t total) {
        if (!block.reserve(total)) return false;
        // The entries the coming body fills are fetched for writing while its
        // receive runs, so the decoder does not wait on them.
        for (int32_t i = block.count(); i < total; ++i) {
            uint8_t* entry = block.record(i);
            for (size_t at = 0; at < sizeof(HostInfoEntry); at += 64) {
                __builtin_prefetch(entry + at, 1);
            }
        }
        return true;
    }
    void take(const uint8_t* records, int32_t count) {
        const size_t size = longLayout ? kLongHostInfoRecord : kShortHostInfoRecord;
        for (int32_t i = 0; i < count; ++i) {
            decodeHostInfoRecord({records + static_cast<size_t>(i) * size, size}, longLayout,
                                 reinterpret_cast<HostInfoEntry*>(block.appendUnfilled()));
        }
    }
};

}  // namespace

extern "C" int32_t TVBASE_CALL tvbase_GetVBHostInfCount(tvbase_socket socket, const char* userName,
                                                        int16_t level, int32_t* error,
                                                        int16_t* count, const char* name) {
    if (error == nullptr || count == nullptr) return failServerCall(error, rc::kNullArgument);
    // The name is remembered first, so that it stands even when the call fails
    // later. One beyond the remembered name's field is refused, not cut: a cut
    // name could name some other host.
    if (name != nullptr && !rememberName(name)) return failServerCall(error, rc::kArgumentTooLong);
    ServerCall call;
    if (!call.open(socket, level, userName, UserNameFallback::empty)) return call.fail(error);
    ConnectionContext& context = call.context;
    const bool longLayout = sendsLongRecords(context.protocolLevel);
    const HeadLayout layout = layoutForLevel(context.protocolLevel);
    char remembered[kRememberedNameSize];
    copyRememberedName(remembered);
    const bool named = remembered[0] != '\0';
    RecordBlock gathered(sizeof(HostInfoEntry));
    HostInfoSink sink{gathered, longLayout};
    if (!sendRequest(context, call.buffer, named ? CMD_HOST_INFO_NAMED : CMD_HOST_INFO, layout,
                     named ? reinterpret_cast<const uint8_t*>(remembered) : nullptr,
                     named ? kRememberedNameSize : 0) ||
        !gatherList(context, call.buffer, layout,
                    longLayout ? kLongHostInfoRecord : kShortHostInfoRecord, sink)) {
        return call.fail(error);
    }
    *count = static_cast<int16_t>(context.recordCount);
    measures::noteGatherPeak(gathered.peakBytes());
    gathered.shrinkToFit();
    keepList(ListKind::hostInfo, gathered, context);
    return 1;
}

extern "C" int32_t TVBASE_CALL tvbase_GetVBHostInfData(HostInfoEntry* entries, int16_t maxCount,
                                                       int16_t index, int16_t* delivered) {
    deliverPage(ListKind::hostInfo, entries, sizeof(HostInfoEntry), maxCount, index, delivered);
    return 1;
}
