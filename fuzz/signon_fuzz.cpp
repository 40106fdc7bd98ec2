// Both sign-on paths, in all three exports, against whatever a server may send.
// (The integrated path goes as far as the plug-in, which is not beside the
// fuzzer, so it ends with -5 after the preparation exchange.)
#include <cstdlib>
#include <cstring>

#include "fuzz_stream.h"
#include "tvbase.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TVBASE_WRAPPING_KEY_PHRASE", "FuzzPhrase.01", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvbase::fuzz::FuzzStream stream(data, size);
    uint8_t which = 0, passwordLength = 0;
    stream.take(&which);
    stream.take(&passwordLength);
    int16_t kind = static_cast<int16_t>(stream.take16());
    int16_t level = static_cast<int16_t>(stream.take16());
    char password[TVBASE_PASSWORD_AREA_SIZE];
    std::memset(password, 'p', sizeof password);
    if (passwordLength < sizeof password) password[passwordLength] = '\0';
    SignOnResult result;
    std::memset(&result, 0xA5, sizeof result);
    int32_t code = 0;
    int32_t ok;
    switch (which % 3) {
        case 0: ok = tvbase_AttestCheck(3, "extra", "fuzz", password, kind, &level, &code, &result); break;
        case 1: ok = tvbase_AttestCheck_MltSvm(3, "extra", "fuzz", password, kind, &level, &code, &result); break;
        default: ok = tvbase_webgui_AttestCheck(3, "extra", "fuzz", password, kind, &level, &code, &result); break;
    }
    // The reserved bytes are never touched, and the texts always end in the record.
    for (uint8_t byte : result.reserved) {
        if (byte != 0xA5) __builtin_trap();
    }
    if (ok == 1 && (strnlen(result.userName, sizeof result.userName) == sizeof result.userName ||
                    strnlen(result.extraName, sizeof result.extraName) == sizeof result.extraName)) {
        __builtin_trap();
    }
    if (ok == 0 && code == 0) __builtin_trap();
    return 0;
}
