// tvbase_GetVBHostDefCount and tvbase_GetVBHostDefData: the server's host
// definition names, fetched whole, put in order, kept until the last page is
// taken.
#include <cstring>

#include "connection/framing.h"
#include "connection/result_codes.h"
#include "connection/user_name.h"
#include "platform/platform.h"
#include "queries/list_gather.h"
#include "queries/list_state.h"
#include "queries/name_order.h"
#include "tvbase.h"

using namespace tvbase;

namespace {

constexpr int kNameSlot = sizeof(HostDefinitionName);

// A wire record is a NUL-terminated name in 128 bytes; one that fills the record
// without a terminator is cut to 127 characters instead of running past it.
void gatherName(const uint8_t* wire, uint8_t* slot) {
    std::memcpy(slot, wire, strnlen(reinterpret_cast<const char*>(wire), kNameSlot - 1));
}

}  // namespace

extern "C" int32_t TVBASE_CALL tvbase_GetVBHostDefCount(tvbase_socket socket, const char* userName,
                                                        int16_t level, int32_t* error,
                                                        int16_t* count) {
    if (error == nullptr || count == nullptr) {
        if (error != nullptr) *error = rc::kNullArgument;
        return 0;
    }
    ConnectionContext context{};
    context.socket = socket;
    context.protocolLevel = level;
    if (!fillUserName(context, userName, UserNameFallback::empty)) {
        *error = context.resultCode;
        return 0;
    }
    const HeadLayout layout = layoutForLevel(context.protocolLevel);
    ExchangeBuffer buffer;
    RecordBlock gathered(kNameSlot);
    if (!sendRequest(context, buffer, CMD_HOST_DEFINITIONS, layout, nullptr, 0) ||
        !gatherList(context, buffer, layout, kNameSlot, gatherName, gathered)) {
        *error = context.resultCode;
        return 0;
    }
    *count = static_cast<int16_t>(context.recordCount);
    ListState& state = listState();
    gathered.shrinkToFit();
    // A single name is kept as received, whatever its length. The count has gone
    // out already when the sort finds no memory; the kept list stays as it was.
    size_t sortBytes = 0;
    if (context.recordCount >= 2 && !orderHostDefinitions(gathered, &sortBytes)) {
        *error = rc::kNoMemory;
        return 0;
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
