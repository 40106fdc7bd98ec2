// Address text as Winsock converts it (address_text.cpp in each backend).
#pragma once

#include <cstdint>

#include "platform/sockets.h"  // the families, kSocketError and the last error

namespace tvbase::platform {

// WSAStringToAddressA for the family: 0 with the address bytes (4 or 16) written,
// or kSocketError. Ports and scope identifiers in the text are accepted as Windows
// accepts them and dropped.
int wsaStringToAddress(const char* text, int family, uint8_t* addressOut);
// WSAAddressToStringA with port, flow information and scope 0. length is in/out as
// in the Win32 call (characters including the NUL). 0 or kSocketError.
int wsaAddressToString(int family, const uint8_t* address, char* text, uint32_t* length);
// inet_ntoa of four network-order bytes into a 16-byte buffer.
void inetNtoa(const uint8_t address[4], char text[16]);

}  // namespace tvbase::platform
