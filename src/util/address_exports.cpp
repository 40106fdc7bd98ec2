// tvbase_isValidAddress, tvbase_convertStringAddressToArray,
// tvbase_convertToStringIPAddress, tvbase_getIPAddress.
//
// Each call holds its own Winsock start-up for its duration, so it works with or
// without an open connection and leaves the process's start-up count as it was.
#include <cstring>

#include "connection/address_select.h"
#include "tvbase.h"
#include "util/address_lookup.h"

using namespace tvbase;

namespace {

constexpr uint16_t kWinsockVersion = 0x0202;
constexpr size_t kTextSize = TVBASE_ADDRESS_TEXT_SIZE;
constexpr uint32_t kIPv4TextLength = 16;
constexpr uint32_t kIPv6TextLength = 46;
constexpr int kHostNameLength = 129;

// One Winsock start-up, released when the call leaves, on whatever path.
class WinsockScope {
  public:
    WinsockScope() : status_(platform::wsaStartup(kWinsockVersion)) {}
    // Only a successful start-up is paired with a clean-up; releasing a failed one would take away
    // a count that another user of the process holds.
    ~WinsockScope() {
        if (status_ == 0) platform::wsaCleanup();
    }
    // A copy would release the same start-up twice.
    WinsockScope(const WinsockScope&) = delete;
    WinsockScope& operator=(const WinsockScope&) = delete;
    int status() const { return status_; }

  private:
    int status_;
};

// The IPv6 address of a record: mapped form when groups 0 to 4 are 0 and group 5
// is 0xFFFF (whole values compared), else the eight groups.
void recordToIPv6(const AddressArray& record, uint8_t out[16]) {
    const uint32_t* v = record.ipv6Value;
    // Comparing whole values means that 0x1FFFF in group 5 is not the mapped form, although its
    // low 16 bits are 0xFFFF.
    const bool mapped =
        v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0 && v[4] == 0 && v[5] == 0xFFFF;
    const int groups = mapped ? 6 : 8;
    for (int g = 0; g < groups; ++g) {
        out[2 * g] = static_cast<uint8_t>(v[g] >> 8);
        out[2 * g + 1] = static_cast<uint8_t>(v[g]);
    }
    if (mapped) {
        // In the mapped form entries 6 to 9 hold one IPv4 octet each, not 16-bit groups: 192, 0,
        // 2, 1 there become bytes 12 to 15, after the 0xFF 0xFF of group 5.
        for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<uint8_t>(v[6 + i]);
    }
}

}  // namespace

extern "C" int32_t TVBASE_CALL tvbase_isValidAddress(const char* text) {
    if (text == nullptr) return 0;
    WinsockScope winsock;
    if (winsock.status() != 0) return 0;
    // Scratch space large enough for either family; only the parse status matters, 1 for IPv6 and
    // 2 for IPv4.
    uint8_t address[16];
    if (platform::wsaStringToAddress(text, platform::kAfInet6, address) == 0) return 1;
    if (platform::wsaStringToAddress(text, platform::kAfInet, address) == 0) return 2;
    return 0;
}

extern "C" int32_t TVBASE_CALL tvbase_convertStringAddressToArray(const char* text,
                                                                  AddressArray* address) {
    if (text == nullptr || address == nullptr) return 0;
    // Cleared before anything can fail, so a 0 returned from here on leaves a zeroed record.
    std::memset(address, 0, sizeof *address);
    WinsockScope winsock;
    if (winsock.status() != 0) return 0;
    uint8_t bytes[16];
    if (platform::wsaStringToAddress(text, platform::kAfInet6, bytes) == 0) {
        storeIPv6Address(bytes, address);
        return 1;
    }
    if (platform::wsaStringToAddress(text, platform::kAfInet, bytes) == 0) {
        storeIPv4Address(bytes, address);
        return 1;
    }
    return 0;
}

extern "C" int32_t TVBASE_CALL tvbase_convertToStringIPAddress(const AddressArray* address,
                                                               char* text) {
    if (address == nullptr || text == nullptr) return 0;
    WinsockScope winsock;
    if (winsock.status() != 0) return 0;
    // The caller's buffer must hold kTextSize bytes. It is cleared only after the start-up
    // succeeded, so an earlier failure leaves it untouched.
    std::memset(text, 0, kTextSize);
    const uint16_t* octets = address->ipv4Octet;
    int status;
    // A single nonzero octet selects IPv4. A record of zeros therefore takes the other branch and
    // is formatted as the IPv6 address ::, not as 0.0.0.0.
    if (octets[0] != 0 || octets[1] != 0 || octets[2] != 0 || octets[3] != 0) {
        uint8_t bytes[4];
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(octets[i]);
        uint32_t length = kIPv4TextLength;
        status = platform::wsaAddressToString(platform::kAfInet, bytes, text, &length);
    } else {
        uint8_t bytes[16];
        recordToIPv6(*address, bytes);
        uint32_t length = kIPv6TextLength;
        status = platform::wsaAddressToString(platform::kAfInet6, bytes, text, &length);
    }
    return status == 0 ? 1 : 0;
}

// Unlike the other three exports this returns 0 on success and an error code otherwise. 0 with an
// empty text means that no address suited the type.
extern "C" int32_t TVBASE_CALL tvbase_getIPAddress(const char* host, int32_t type, char* text) {
    if (text == nullptr) return -1;
    WinsockScope winsock;
    if (winsock.status() != 0) return winsock.status();
    std::memset(text, 0, kTextSize);

    char localName[kHostNameLength] = {};
    // The error is read before the scope's destructor runs its clean-up.
    if (platform::getHostName(localName, kHostNameLength) != 0) return platform::wsaGetLastError();
    const char* target = host != nullptr && *host != '\0' ? host : localName;
    const bool targetIsLocal = platform::compareNoCase(target, localName) == 0;

    platform::ResolvedList list;
    if (const int error =
            platform::getAddrInfo(target, nullptr, platform::kAfUnspec, platform::kSockStream,
                                  platform::kIpprotoTcp, &list);
        error != 0) {
        return error;
    }
    // The choice points into the list, so both conversions must come before freeAddrInfo;
    // afterwards the pointer is only compared with null.
    const LookupChoice choice = chooseLookupAddresses(list, targetIsLocal, type);
    char ipv4Text[16] = {};
    char ipv6Text[kIPv6TextLength] = {};
    int32_t result = 0;
    if (choice.ipv4 != nullptr) {
        platform::inetNtoa(choice.ipv4->address, ipv4Text);
    } else if (choice.ipv6 != nullptr) {
        uint32_t length = kIPv6TextLength;
        if (platform::wsaAddressToString(platform::kAfInet6, choice.ipv6->address, ipv6Text,
                                         &length) != 0) {
            // Fetched at once, before a later call can replace it; the text is emptied because a
            // failed conversion may have left part of one.
            result = platform::wsaGetLastError();
            ipv6Text[0] = '\0';
        }
    }
    platform::freeAddrInfo(&list);

    // A type outside 0, 1, 4 and 6 still runs the whole lookup, then leaves the text empty.
    switch (selectLookupText(type, choice.ipv4 != nullptr)) {
        case LookupText::ipv4:
            std::memcpy(text, ipv4Text, sizeof ipv4Text);
            break;
        case LookupText::ipv6:
            std::memcpy(text, ipv6Text, sizeof ipv6Text);
            break;
        case LookupText::empty:
            break;
    }
    return result;
}
