// tvbase_GetVBHostDefCount and tvbase_GetVBHostDefData: the server's host
// definition names, fetched whole, put in order, kept until the last page is
// taken.
#include <cstring>

#include "connection/framing.h"
#include "connection/result_codes.h"
#include "connection/server_call.h"
#include "platform/platform.h"
#include "queries/body_decoders.h"
#include "queries/list_gather.h"
#include "queries/list_state.h"
#include "queries/name_order.h"
#include "tvbase.h"

using namespace tvbase;

namespace {

constexpr int kNameSlot = sizeof(HostDefinitionName);

void gatherName(const uint8_t* wire, uint8_t* slot) {
    decodeHostDefinitionName({wire, static_cast<size_t>(kNameSlot)}, slot);
}

}  // namespace

extern "C" int32_t TVBASE_CALL tvbase_GetVBHostDefCount(tvbase_socket socket, const char* userName,
                                                        int16_t level, int32_t* error,
                                                        int16_t* count) {
    if (error == nullptr || count == nullptr) return failServerCall(error, rc::kNullArgument);
    ServerCall call;
    if (!call.open(socket, level, userName, UserNameFallback::empty)) return call.fail(error);
    ConnectionContext& context = call.context;
    const HeadLayout layout = layoutForLevel(context.protocolLevel);
    RecordBlock gathered(kNameSlot);
    if (!sendRequest(context, call.buffer, CMD_HOST_DEFINITIONS, layout, nullptr, 0) ||
        !gatherList(context, call.buffer, layout, kNameSlot, gatherName, gathered)) {
        return call.fail(error);
    }
    *count = static_cast<int16_t>(context.recordCount);
    ListState& state = listState();
    gathered.shrinkToFit();
    // A single name is kept as received, whatever its length. The count has gone
    // out already when the sort finds no memory; the kept list stays as it was.
    size_t sortBytes = 0;
    if (context.recordCount >= 2 && !orderHostDefinitions(gathered, &sortBytes)) {
        return failServerCall(error, rc::kNoMemory);
    }
    state.lastGatherPeakBytes = gathered.peakBytes() + sortBytes;
    keepList(state.hostDefinitionCache, gathered, context);
    return 1;
}

extern "C" int32_t TVBASE_CALL tvbase_GetVBHostDefData(HostDefinitionName* names, int16_t maxCount,
                                                       int16_t index, int16_t* delivered) {
    deliverPage(listState().hostDefinitionCache, names, maxCount, index, delivered);
    return 1;
}
