// tvbase_AttestCheck, tvbase_AttestCheck_MltSvm, tvbase_webgui_AttestCheck.
#include "connection/result_codes.h"
#include "signon/signon.h"
#include "tvbase.h"

using namespace tvbase;
using namespace tvbase::signon;

namespace {

// Only the web export reads and strips these two bits; the other two exports pass the kind through
// as it came.
constexpr uint16_t kWebModeOneBit = 0x80;
constexpr uint16_t kWebModeTwoBit = 0x100;

int32_t signOn(tvbase_socket socket, const char* extraName, const char* userName,
               const char* password, uint16_t signOnKind, int16_t* level, int32_t* resultCode,
               SignOnResult* result) {
    // These three must be present before commonSignOn runs; the socket and the texts are handed on
    // unchecked. With a null resultCode the caller gets the 0 and no code.
    if (level == nullptr || resultCode == nullptr || result == nullptr) {
        if (resultCode != nullptr) *resultCode = rc::kNullArgument;
        return 0;
    }
    return commonSignOn(SignOnArguments{socket, extraName, userName, password, signOnKind, level,
                                        resultCode, result});
}

}  // namespace

extern "C" int32_t TVBASE_CALL tvbase_AttestCheck(tvbase_socket socket, const char* extraName,
                                                  const char* userName, const char* password,
                                                  int16_t signOnKind, int16_t* level,
                                                  int32_t* resultCode, SignOnResult* result) {
    // Named, so it lives until signOn has returned; an unnamed temporary would clear the flags
    // again at the semicolon.
    const FlagsScope flags(SignOnFlags{});
    return signOn(socket, extraName, userName, password, static_cast<uint16_t>(signOnKind), level,
                  resultCode, result);
}

extern "C" int32_t TVBASE_CALL tvbase_AttestCheck_MltSvm(
    tvbase_socket socket, const char* extraName, const char* userName, const char* password,
    int16_t signOnKind, int16_t* level, int32_t* resultCode, SignOnResult* result) {
    // In field order: no web client, mode 0, multi-server 1.
    const FlagsScope flags(SignOnFlags{0, 0, 1});
    return signOn(socket, extraName, userName, password, static_cast<uint16_t>(signOnKind), level,
                  resultCode, result);
}

extern "C" int32_t TVBASE_CALL tvbase_webgui_AttestCheck(
    tvbase_socket socket, const char* extraName, const char* userName, const char* password,
    int16_t signOnKind, int16_t* level, int32_t* resultCode, SignOnResult* result) {
    // Held unsigned so that the masks work on plain bits.
    uint16_t kind = static_cast<uint16_t>(signOnKind);
    uint8_t mode = 0;
    // Each bit is removed once read, so neither reaches commonSignOn. Kind 0x182 gives mode 1 and
    // 0x102 here, then mode 2 and 0x02 below.
    if (kind & kWebModeOneBit) {
        mode = 1;
        kind &= static_cast<uint16_t>(~kWebModeOneBit);
    }
    // With both bits the second wins.
    if (kind & kWebModeTwoBit) {
        mode = 2;
        kind &= static_cast<uint16_t>(~kWebModeTwoBit);
    }
    // The web client flag is 1 even when neither bit was set and the mode stays 0.
    const FlagsScope flags(SignOnFlags{1, mode, 0});
    return signOn(socket, extraName, userName, password, kind, level, resultCode, result);
}
