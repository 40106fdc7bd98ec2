// Win32 backend: Winsock's own address text conversions.
#include "platform/address_text.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <new>

namespace tvbase::platform {

// Writes 4 address bytes for IPv4 or 16 for IPv6, in network order, and leaves addressOut
// untouched on failure. A port in the text is parsed by Winsock but dropped here.
int wsaStringToAddress(const char* text, int family, uint8_t* addressOut) {
    if (text == nullptr || addressOut == nullptr) {
        ::WSASetLastError(WSAEINVAL);
        return kSocketError;
    }
    // The A form takes a writable text; parse a copy so the caller's stays const.
    const size_t length = std::strlen(text);
    char* copy = new (std::nothrow) char[length + 1];
    if (copy == nullptr) {
        ::WSASetLastError(WSA_NOT_ENOUGH_MEMORY);
        return kSocketError;
    }
    // The extra byte carries the terminator, which the parser needs to find the end.
    std::memcpy(copy, text, length + 1);
    // Starts as failure, so a text that does not parse still reaches the delete below and reports
    // an error.
    int result = kSocketError;
    if (family == kAfInet) {
        sockaddr_in address{};
        INT size = sizeof address;
        if (::WSAStringToAddressA(copy, AF_INET, nullptr, reinterpret_cast<sockaddr*>(&address),
                                  &size) == 0) {
            std::memcpy(addressOut, &address.sin_addr, 4);
            result = 0;
        }
    } else if (family == kAfInet6) {
        sockaddr_in6 address{};
        INT size = sizeof address;
        if (::WSAStringToAddressA(copy, AF_INET6, nullptr, reinterpret_cast<sockaddr*>(&address),
                                  &size) == 0) {
            std::memcpy(addressOut, &address.sin6_addr, 16);
            result = 0;
        }
    } else {
        ::WSASetLastError(WSAEINVAL);
    }
    delete[] copy;
    return result;
}

int wsaAddressToString(int family, const uint8_t* address, char* text, uint32_t* length) {
    if (address == nullptr || length == nullptr) {
        ::WSASetLastError(WSAEFAULT);
        return kSocketError;
    }
    DWORD size = *length;
    int status;
    if (family == kAfInet) {
        sockaddr_in socketAddress{};
        socketAddress.sin_family = AF_INET;
        std::memcpy(&socketAddress.sin_addr, address, 4);
        status = ::WSAAddressToStringA(reinterpret_cast<sockaddr*>(&socketAddress),
                                       sizeof socketAddress, nullptr, text, &size);
    } else if (family == kAfInet6) {
        sockaddr_in6 socketAddress{};
        socketAddress.sin6_family = AF_INET6;
        std::memcpy(&socketAddress.sin6_addr, address, 16);
        status = ::WSAAddressToStringA(reinterpret_cast<sockaddr*>(&socketAddress),
                                       sizeof socketAddress, nullptr, text, &size);
    } else {
        ::WSASetLastError(WSAEINVAL);
        return kSocketError;
    }
    *length = size;
    // The size was copied back even on failure, because Winsock puts the needed size there when
    // the buffer is too small.
    return status == 0 ? 0 : kSocketError;
}

void inetNtoa(const uint8_t address[4], char text[16]) {
    in_addr value;
    std::memcpy(&value, address, 4);
    // The returned buffer belongs to Winsock and a later call on this thread may overwrite it, so
    // the text is copied out at once.
    const char* formatted = ::inet_ntoa(value);
    std::memset(text, 0, 16);
    if (formatted != nullptr) std::strncpy(text, formatted, 15);
}

}  // namespace tvbase::platform
