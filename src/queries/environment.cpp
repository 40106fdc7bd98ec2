// tvbase_EnvServer: the server's environment record, one CMD_ENVIRONMENT
// exchange.
//
// Response body (numbers big-endian; bytes beyond the announced length read 0):
//   0  firstByte   1
//   1  number      2   20 or more: values are present
//   3  flagBits    1   bits 0 and 1 count
//   4  values     40   ten 32-bit values
//   44 lastByte    1
//   45 lastNumber  2
#include <cstring>

#include "connection/framing.h"
#include "connection/result_codes.h"
#include "connection/user_name.h"
#include "connection/wire.h"
#include "tvbase.h"

using namespace tvbase;

namespace {

constexpr uint16_t kValuesPresent = 20;

void decodeEnvironment(const uint8_t* body, EnvironmentRecord* record) {
    std::memset(record, 0, sizeof *record);
    record->firstByte = body[0];
    record->number = getU16(body, 1);
    if (record->number >= kValuesPresent) {
        for (int i = 0; i < 10; ++i) record->values[i] = getU32(body, 4 + 4 * i);
    }
    record->flagBit0 = (body[3] & 1) ? 1 : 0;
    record->lastByte = body[44];
    record->lastNumber = getU16(body, 45);
    record->flagBit1 = (body[3] & 2) ? 1 : 0;
}

}  // namespace

extern "C" int32_t TVBASE_CALL tvbase_EnvServer(tvbase_socket socket, const char* userName,
                                                int16_t level, int32_t* error,
                                                EnvironmentRecord* record) {
    if (error == nullptr || record == nullptr) {
        if (error != nullptr) *error = rc::kNullArgument;
        return 0;
    }
    ConnectionContext context{};
    context.socket = socket;
    context.protocolLevel = level;
    ExchangeBuffer buffer;
    ResponseHead head{};
    // moreFollows is not looked at: exactly one response answers this request.
    if (!fillUserName(context, userName, UserNameFallback::processUser) ||
        !performExchange(context, buffer, CMD_ENVIRONMENT, layoutForLevel(context.protocolLevel),
                         nullptr, 0, Response::withBody, &head)) {
        *error = context.resultCode;
        return 0;
    }
    decodeEnvironment(buffer, record);
    return 1;
}
