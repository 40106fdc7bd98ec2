// tvbase_GetVBHostInfCount and tvbase_GetVBHostInfData: the server's host
// information records, in received order, kept until the last page is taken.
//
// One wire record (numbers big-endian); the short layout (levels below 150) is
// 512 bytes, the long layout (150 and up, the level read as unsigned) 640:
//   0   text1        132  NUL-terminated
//   132 value1         4
//   136 text2        132
//   268 text3        132
//   400 ipv6Address   16  network order             long layout only
//   416 ipv4Address    4  first octet first
//   420 value2         4
//   424 stateBits      1  bits 1, 2 and 4 count
//   428 values        40  ten 32-bit values
//   468 block1..3  3x16  passed through              long layout only
// The rest of each record is not read.
#include <cstring>

#include "connection/address_select.h"
#include "connection/framing.h"
#include "connection/result_codes.h"
#include "connection/user_name.h"
#include "connection/wire.h"
#include "queries/list_gather.h"
#include "queries/list_state.h"
#include "tvbase.h"

using namespace tvbase;

namespace {

constexpr int kShortRecord = 512;
constexpr int kLongRecord = 640;
constexpr int kTextField = 132;

bool isLongLayout(int32_t protocolLevel) {
    return static_cast<uint32_t>(protocolLevel) >= 150;
}

// A text that fills its field without a terminator is cut to 131 characters
// rather than read on into the fields behind it.
void copyWireText(char* field, const uint8_t* wire) {
    std::memcpy(field, wire, strnlen(reinterpret_cast<const char*>(wire), kTextField - 1));
}

// Bit 2 wins over bit 1, bit 1 over bit 4.
uint8_t stateOf(uint8_t bits) {
    if (bits & 2) return 0;
    if (bits & 1) return 1;
    if (bits & 4) return 2;
    return 0;
}

// The fields of both layouts. The entry arrives zero-filled.
void convertCommon(const uint8_t* wire, HostInfoEntry* entry) {
    copyWireText(entry->text1, wire + 0);
    entry->value1 = getU32(wire, 132);
    copyWireText(entry->text2, wire + 136);
    copyWireText(entry->text3, wire + 268);
    for (int i = 0; i < 4; ++i) entry->address.ipv4Octet[i] = wire[416 + i];
    entry->value2 = getU32(wire, 420);
    for (int i = 0; i < 10; ++i) entry->values[i] = getU32(wire, 428 + 4 * i);
    entry->state = stateOf(wire[424]);
}

void convertShort(const uint8_t* wire, uint8_t* gathered) {
    convertCommon(wire, reinterpret_cast<HostInfoEntry*>(gathered));
}

void convertLong(const uint8_t* wire, uint8_t* gathered) {
    auto* entry = reinterpret_cast<HostInfoEntry*>(gathered);
    // The IPv6 part first: it writes the whole address, IPv4 octets included.
    AddressArray address;
    storeIPv6Address(wire + 400, &address);
    entry->address = address;
    convertCommon(wire, entry);
    std::memcpy(entry->block1, wire + 468, sizeof entry->block1);
    std::memcpy(entry->block2, wire + 484, sizeof entry->block2);
    std::memcpy(entry->block3, wire + 500, sizeof entry->block3);
}

RecordBlock& cacheFor(int32_t protocolLevel) {
    ListState& state = listState();
    return isLongLayout(protocolLevel) ? state.hostInfoLongCache : state.hostInfoShortCache;
}

}  // namespace

extern "C" int32_t TVBASE_CALL tvbase_GetVBHostInfCount(tvbase_socket socket, const char* userName,
                                                        int16_t level, int32_t* error,
                                                        int16_t* count, const char* name) {
    if (error == nullptr || count == nullptr) {
        if (error != nullptr) *error = rc::kNullArgument;
        return 0;
    }
    ConnectionContext context{};
    context.socket = socket;
    context.protocolLevel = level;
    // The name is remembered first, so that it stands even when the call fails
    // later. One beyond the remembered name's field is refused, not cut: a cut
    // name could name some other host.
    if (name != nullptr && !rememberName(name)) {
        *error = rc::kArgumentTooLong;
        return 0;
    }
    if (!fillUserName(context, userName, UserNameFallback::empty)) {
        *error = context.resultCode;
        return 0;
    }
    const bool longLayout = isLongLayout(context.protocolLevel);
    const HeadLayout layout = layoutForLevel(context.protocolLevel);
    const char* remembered = listState().rememberedName;
    const bool named = remembered[0] != '\0';
    ExchangeBuffer buffer;
    RecordBlock gathered(sizeof(HostInfoEntry));
    if (!sendRequest(context, buffer, named ? CMD_HOST_INFO_NAMED : CMD_HOST_INFO, layout,
                     named ? reinterpret_cast<const uint8_t*>(remembered) : nullptr,
                     named ? kRememberedNameSize : 0) ||
        !gatherList(context, buffer, layout, longLayout ? kLongRecord : kShortRecord,
                    longLayout ? convertLong : convertShort, gathered)) {
        *error = context.resultCode;
        return 0;
    }
    *count = static_cast<int16_t>(context.recordCount);
    ListState& state = listState();
    state.lastGatherPeakBytes = gathered.peakBytes();
    gathered.shrinkToFit();
    keepList(cacheFor(context.protocolLevel), gathered, context);
    return 1;
}

extern "C" int32_t TVBASE_CALL tvbase_GetVBHostInfData(HostInfoEntry* entries, int16_t maxCount,
                                                       int16_t index, int16_t* delivered) {
    deliverPage(cacheFor(listState().savedListContext.protocolLevel), entries, maxCount, index,
                delivered);
    return 1;
}
