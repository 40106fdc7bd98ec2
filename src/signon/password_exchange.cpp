// CMD_SIGNON_PASSWORD: the user name, the second name and the wrapped password
// in one 256-byte body; the answer is the first 256 bytes of the response body.
//
// PasswordSignOnBody, legacy layout (levels up to 129):
//   0  userName          21 bytes (20 characters and the NUL)
//   21 extraName         65 bytes
//   86 wrappedPassword   90 bytes
//   176 webClientFlag     1 byte; the rest zero
// Extended layout (130 and up):
//   0   userName         65 bytes
//   65  extraName        65 bytes
//   130 wrappedPassword  89 bytes
//   219 signOnFlags      0x02 option, 0x04 web mode 1, 0x08 web mode 2
//   220 webClientFlag, 221 multiServerFlag; the rest zero
#include <cstring>

#include "connection/framing.h"
#include "connection/result_codes.h"
#include "signon/signon.h"

namespace tvbase::signon {

namespace {

struct BodyLayout {
    int userName, userNameField;
    int extraName, extraNameField;
    int wrappedPassword, wrappedPasswordField;
};

constexpr BodyLayout kLegacyBody{0, 21, 21, 65, 86, 90};
constexpr BodyLayout kExtendedBody{0, 65, 65, 65, 130, 89};
constexpr int kLegacyWebClientAt = 176;
constexpr int kExtendedFlagsAt = 219;
constexpr int kExtendedWebClientAt = 220;
constexpr int kExtendedMultiServerAt = 221;

constexpr uint8_t kFlagOption = 0x02;
constexpr uint8_t kFlagWebModeOne = 0x04;
constexpr uint8_t kFlagWebModeTwo = 0x08;

bool putText(uint8_t* body, int at, int field, const char* text, int capacity) {
    const size_t length = strnlen(text, static_cast<size_t>(capacity));
    if (length >= static_cast<size_t>(field)) return false;
    std::memcpy(body + at, text, length);
    return true;
}

}  // namespace

bool buildPasswordBody(ConnectionContext& context, bool extended, uint8_t* body) {
    const BodyLayout& at = extended ? kExtendedBody : kLegacyBody;
    std::memset(body, 0, kAnswerSize);
    if (!putText(body, at.userName, at.userNameField, context.userName, sizeof context.userName)) {
        context.resultCode = rc::kUserNameTooLong;
        return false;
    }
    if (!putText(body, at.extraName, at.extraNameField, context.extraName,
                 sizeof context.extraName)) {
        platform::secureZero(body, kAnswerSize);
        context.resultCode = rc::kArgumentTooLong;
        return false;
    }
    const SignOnFlags flags = currentFlags();
    if (!extended) {
        body[kLegacyWebClientAt] = flags.webClientFlag ? 1 : 0;
        return true;
    }
    uint8_t signOnFlags = 0;
    if (context.signOnOption) signOnFlags |= kFlagOption;
    if (flags.webSignOnMode == 1) signOnFlags |= kFlagWebModeOne;
    if (flags.webSignOnMode == 2) signOnFlags |= kFlagWebModeTwo;
    body[kExtendedFlagsAt] = signOnFlags;
    body[kExtendedWebClientAt] = flags.webClientFlag ? 1 : 0;
    body[kExtendedMultiServerAt] = flags.multiServerFlag ? 1 : 0;
    return true;
}

bool putWrappedPassword(ConnectionContext& context, bool extended, uint8_t* body) {
    const BodyLayout& at = extended ? kExtendedBody : kLegacyBody;
    if (!putText(body, at.wrappedPassword, at.wrappedPasswordField, context.wrappedPassword,
                 sizeof context.wrappedPassword)) {
        platform::secureZero(body, kAnswerSize);
        context.resultCode = rc::kArgumentTooLong;
        return false;
    }
    return true;
}

bool passwordExchange(ConnectionContext& context, bool extended, const uint8_t* body,
                      uint8_t* answer) {
    // It holds the wrapped password until the request is out.
    struct Wiped {
        ExchangeBuffer buffer;
        ~Wiped() { platform::secureZero(buffer, sizeof buffer); }
    } work;
    const HeadLayout layout = extended ? HeadLayout::extended : HeadLayout::legacy;
    ResponseHead head{};
    if (!performExchange(context, work.buffer, CMD_SIGNON_PASSWORD, layout, body, kAnswerSize,
                         Response::withBody, &head)) {
        return false;
    }
    context.protocolLevel = head.serverLevel;
    std::memcpy(answer, work.buffer, kAnswerSize);
    return true;
}

}  // namespace tvbase::signon
