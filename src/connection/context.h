// The per-call connection context and the two routines that turn failures into
// result codes.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "tvbase.h"

namespace tvbase {

struct ConnectionContext {
    char hostName[TVBASE_HOST_NAME_SIZE];  // as HostConnectInfo hands it back
    char extraName[132];
    char userName[153];
    char wrappedPassword[89];
    char failedCall[20];
    platform::SocketHandle socket;
    uint16_t port;
    int32_t recordCount;
    int32_t resultCode;
    int32_t protocolLevel;
    uint8_t signOnOption;
    AddressArray serverAddress;
};

// Labels of the socket calls, as written into failedCall.
namespace call {
inline constexpr const char* kStartup = "startup";
inline constexpr const char* kGetaddrinfo = "getaddrinfo";
inline constexpr const char* kSocket = "socket";
inline constexpr const char* kConnect = "connect";
inline constexpr const char* kClosesocket = "closesocket";
inline constexpr const char* kSend = "send";
inline constexpr const char* kRecv = "recv";
}  // namespace call

// Records a non-zero response status (read as signed 16-bit).
void mapServerStatus(ConnectionContext& context, int16_t status);
// Records a Winsock error number for the call named in failedCall.
void mapSocketError(ConnectionContext& context, int errorNumber);
// Writes the label and then records the error, the order every socket step uses.
void recordSocketFailure(ConnectionContext& context, const char* label, int errorNumber);

// Copies text into a fixed field of capacity bytes (NUL included) when it fits;
// returns false and leaves the field untouched when it does not.
bool copyText(char* field, int capacity, const char* text);

}  // namespace tvbase
