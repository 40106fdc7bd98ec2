// tvbase_GetVBHostDefCount and tvbase_GetVBHostDefData: the server's host
// definition names, fetched whole, put in order, kept until the last page is
// taken.
#include "connection/framing.h"
#include "connection/result_codes.h"
#include "connection/server_call.h"
#include "queries/list_gather.h"
#include "queries/list_state.h"
#include "queries/name_order.h"
#include "tvbase.h"

using namespace tvbase;

extern "C" int32_t TVBASE_CALL tvbase_GetVBHostDefCount(tvbase_socket socket, const char* userName,
                                                        int16_t level, int32_t* error,
                                                        int16_t* count) {
    if (error == nullptr || count == nullptr) return failServerCall(error, rc::kNullArgument);
    ServerCall call;
    if (!call.open(socket, level, userName, UserNameFallback::empty)) return call.fail(error);
    ConnectionContext& context = call.context;
    const HeadLayout layout = layoutForLevel(context.protocolLevel);
    HostDefinitionGather gathered;
    if (!sendRequest(context, call.buffer, CMD_HOST_DEFINITIONS, layout, nullptr, 0) ||
        !gatherList(context, call.buffer, layout, sizeof(HostDefinitionName), gathered)) {
        return call.fail(error);
    }
    *count = static_cast<int16_t>(context.recordCount);
    // The count has gone out already when ordering finds no memory; the kept list
    // stays as it was.
    RecordBlock kept(sizeof(HostDefinitionName));
    if (!gathered.store(kept)) return failServerCall(error, rc::kNoMemory);
    keepList(ListKind::hostDefinitions, kept, context);
    return 1;
}

extern "C" int32_t TVBASE_CALL tvbase_GetVBHostDefData(HostDefinitionName* names, int16_t maxCount,
                                                       int16_t index, int16_t* delivered) {
    deliverPage(ListKind::hostDefinitions, names, sizeof(HostDefinitionName), maxCount, index,
                delivered);
    return 1;
}
