// The integrated sign-on: CMD_SIGNON_INTEGRATED announces a wait time, then the
// plug-in "tvsspi.dll" finishes the conversation on the same socket.
//
// IntegratedSignOnBody (128 bytes):
//   0 waitTime     u16 BE, 30..3600
//   2 signOnFlags  0x02 option; the rest zero
#include <cstring>

#include "connection/framing.h"
#include "connection/result_codes.h"
#include "connection/wire.h"
#include "signon/signon.h"

namespace tvbase::signon {

namespace {

constexpr int kIntegratedBodySize = 128;
constexpr int kWaitTimeAt = 0;
constexpr int kFlagsAt = 2;
constexpr uint8_t kFlagOption = 0x02;

constexpr const char* kWaitTimeKey = "SSPIWaitTime";

constexpr const char* kPluginFile = "tvsspi.dll";
constexpr const char* kPluginEntry = "DAZOVO_sspi_client";

}  // namespace

uint16_t clampWaitTime(unsigned profileValue) {
    const uint16_t low = static_cast<uint16_t>(profileValue);
    if (low < kShortestWaitTime) return kShortestWaitTime;
    if (low > kLongestWaitTime) return kLongestWaitTime;
    return low;
}

uint16_t readWaitTime() {
    return clampWaitTime(platform::getPrivateProfileInt(platform::kProfileSection, kWaitTimeKey,
                                                        kDefaultWaitTime, platform::kProfileFile));
}

bool preparationExchange(ConnectionContext& context, bool option, int32_t* waitTime) {
    const uint16_t wait = readWaitTime();
    uint8_t body[kIntegratedBodySize] = {};
    putU16(body, kWaitTimeAt, wait);
    body[kFlagsAt] = option ? kFlagOption : 0;
    ExchangeBuffer buffer;
    ResponseHead head{};
    if (!performExchange(context, buffer, CMD_SIGNON_INTEGRATED,
                         layoutForLevel(context.protocolLevel), body, sizeof body,
                         Response::headOnly, &head)) {
        return false;
    }
    context.protocolLevel = head.serverLevel;
    *waitTime = wait;
    return true;
}

bool runPlugin(ConnectionContext& context, int32_t waitTime, uint8_t* answer, bool* reported) {
    *reported = false;
    const char* standIn = pluginFileStandIn();
    void* library = platform::loadPluginLibrary(standIn != nullptr ? standIn : kPluginFile);
    if (library == nullptr) {
        context.resultCode = rc::kPluginMissing;
        return false;
    }
    void* entry = platform::getProcAddress(library, kPluginEntry);
    if (entry == nullptr) {
        platform::freeLibrary(library);
        context.resultCode = rc::kPluginMissing;
        return false;
    }
    // __stdcall by intent, but a __cdecl plug-in is survived as well.
    const int32_t r = platform::callPluginEntry(entry, context.socket, waitTime, answer);
    platform::freeLibrary(library);
    if (r != 0) {
        // 2 is the plug-in's "signed on" too, and then writes 0. Wrapping keeps the
        // subtraction defined for any number a plug-in returns.
        context.resultCode = static_cast<int32_t>(static_cast<uint32_t>(r) - 2u);
        *reported = true;
        if (context.resultCode != 0) return false;
    }
    return true;
}

}  // namespace tvbase::signon
