// tvbase_GetVBClientEdition: the installed client edition, from the registry.
#include "connection/result_codes.h"
#include "platform/platform.h"
#include "tvbase.h"

using namespace tvbase;

namespace {

constexpr const char* kEditionKey = "SOFTWARE\\Brenmoor\\Tarvolen\\CurrentVersion";
constexpr const char* kEditionValue = "JM Type";

int16_t editionOf(uint32_t jmType) {
    switch (jmType) {
        case 2:
            return 0;
        case 4:
            return 3;
        case 8:
            return 6;
        default:
            return 0;
    }
}

}  // namespace

extern "C" int32_t TVBASE_CALL tvbase_GetVBClientEdition(int16_t* edition, int32_t* error) {
    if (error != nullptr) *error = rc::kNone;
    if (edition == nullptr) {
        if (error != nullptr) *error = rc::kNullArgument;
        return 0;
    }
    *edition = 0;
    // The value's type is not examined: up to four bytes are read as a
    // little-endian number, so a shorter value leaves the upper bytes 0.
    uint8_t data[4] = {};
    uint32_t size = sizeof data;
    bool openFailed = false;
    if (platform::regQueryLocalMachineValue(kEditionKey, kEditionValue, data, &size, &openFailed) !=
        0) {
        if (error != nullptr) *error = rc::kEditionUnreadable;
        return 0;
    }
    const uint32_t jmType = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                            static_cast<uint32_t>(data[2]) << 16 |
                            static_cast<uint32_t>(data[3]) << 24;
    *edition = editionOf(jmType);
    return 1;
}
