// Log out, multi-host start and web-server information against whatever a server
// may send.
#include <cstring>

#include "fuzz_stream.h"
#include "tvbase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvbase::fuzz::FuzzStream stream(data, size);
    uint8_t which = 0;
    stream.take(&which);
    const int16_t level = static_cast<int16_t>(stream.take16());
    int32_t code = 0;
    int32_t result;
    // The byte is used twice: its remainder picks the call, and its bit 2 picks an optional
    // argument, so 3 logs out with "fuzz" and 6 logs out with null.
    switch (which % 3) {
        case 0:
            result = tvbase_LogoutServer(3, (which & 4) ? nullptr : "fuzz", level, &code);
            break;
        case 1:
            result = tvbase_StartupMutiHostProcess(3, "fuzz", level, &code, (which & 4) ? "group" : "");
            break;
        default: {
            WebServerInfo info;
            std::memset(&info, 0xA5, sizeof info);
            result = tvbase_GetWebServerInfo(3, "fuzz", level, &code, &info);
            // The 0xA5 fill makes a stray write visible: a call that fails must not have changed
            // infoByte.
            if (result == 0 && info.infoByte != 0xA5) __builtin_trap();
            break;
        }
    }
    if (result == 0 && code == 0) __builtin_trap();
    if (result == 1 && code != 0) __builtin_trap();
    return 0;
}
