// The common sign-on and its completion.
#include "signon/signon.h"

#include <cstring>

#include "connection/framing.h"
#include "connection/result_codes.h"
#include "wrap/password_wrap.h"

namespace tvbase::signon {

namespace {

// Unguarded on purpose: sign-on calls must not overlap, and the password request
// reads these in the middle of the call.
ProcessFlags gFlags{};

constexpr int kKeyTextSize = 13;

// Servers below this level accept names of at most 20 characters and passwords
// of at most 16.
constexpr uint32_t kLongNameLevel = 110;
constexpr size_t kOldServerNameLimit = 20;
constexpr size_t kOldServerPasswordLimit = 16;

// Answer layouts: where the user name, extraName and the attribute byte lie.
constexpr int kLegacyNameField = 21;
constexpr int kLegacyExtraAt = 21;
constexpr int kLegacyExtraField = 65;
constexpr int kLegacyAttributeAt = 86;
constexpr int kExtendedNameField = 33;
constexpr int kExtendedExtraAt = 65;
constexpr int kExtendedExtraField = 65;
constexpr int kExtendedAttributeAt = 130;

// Everything secret that a sign-on holds, wiped on every way out.
struct Secrets {
    char password[kPasswordAreaSize + 1];
    char keyPhrase[kKeyPhraseAreaSize];
    char keyText[kKeyTextSize];
    ConnectionContext* context;
    ~Secrets() {
        platform::secureZero(password, sizeof password);
        platform::secureZero(keyPhrase, sizeof keyPhrase);
        platform::secureZero(keyText, sizeof keyText);
        platform::secureZero(context->wrappedPassword, sizeof context->wrappedPassword);
    }
};

bool isExtended(int32_t level) {
    return static_cast<uint32_t>(level) >= 130;
}

// Copies the text of a field (at most width bytes, so it never runs into the next
// field) to the same place of the extended layout.
void moveText(const uint8_t* from, int width, uint8_t* to) {
    const void* end = std::memchr(from, 0, static_cast<size_t>(width));
    const size_t length =
        end != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(end) - from) : width;
    std::memcpy(to, from, length);
}

void complete(const uint8_t* answer, bool answerExtended, int32_t level, SignOnResult* result) {
    uint8_t extended[kAnswerSize] = {};
    if (answerExtended) {
        std::memcpy(extended, answer, sizeof extended);
    } else {
        moveText(answer, kLegacyNameField, extended);
        moveText(answer + kLegacyExtraAt, kLegacyExtraField, extended + kExtendedExtraAt);
        extended[kExtendedAttributeAt] = answer[kLegacyAttributeAt];
    }
    // The record's texts are read as NUL-terminated: a server that fills a field to
    // its last byte must not make the caller read past it.
    std::memcpy(result->userName, extended, kExtendedNameField - 1);
    result->userName[kExtendedNameField - 1] = '\0';
    std::memcpy(result->extraName, extended + kExtendedExtraAt, kExtendedExtraField - 1);
    result->extraName[kExtendedExtraField - 1] = '\0';
    result->signOnAttribute = extended[kExtendedAttributeAt];
    result->extendedLayout = isExtended(level) ? 1 : 0;
}

}  // namespace

ProcessFlags currentFlags() {
    return gFlags;
}

FlagsScope::FlagsScope(ProcessFlags values) {
    gFlags = values;
}

FlagsScope::~FlagsScope() {
    gFlags = ProcessFlags{};
}

int32_t commonSignOn(const SignOnArguments& arguments) {
    ConnectionContext context{};
    Secrets secrets{};
    secrets.context = &context;

    context.socket = arguments.socket;
    context.protocolLevel = *arguments.level;
    const size_t callerNameLength =
        arguments.userName != nullptr ? strnlen(arguments.userName, sizeof context.userName) : 0;
    if (arguments.userName != nullptr &&
        !copyText(context.userName, sizeof context.userName, arguments.userName)) {
        *arguments.resultCode = rc::kUserNameTooLong;
        return 0;
    }
    if (arguments.password != nullptr) {
        std::memcpy(secrets.password, arguments.password, kPasswordAreaSize);
    }
    const size_t passwordLength = std::strlen(secrets.password);

    const bool option = (arguments.signOnKind & kOptionBit) != 0;
    uint8_t legacyAnswer[kAnswerSize] = {};
    uint8_t extendedAnswer[kAnswerSize] = {};
    bool answerExtended;

    if (arguments.signOnKind == 0) {
        if (context.userName[0] == '\0') processUserName(context.userName, sizeof context.userName);
        int32_t waitTime = 0;
        if (!preparationExchange(context, option, &waitTime)) {
            *arguments.resultCode = context.resultCode;
            return 0;
        }
        answerExtended = isExtended(context.protocolLevel);
        if (!runPlugin(arguments.socket, waitTime, answerExtended ? extendedAnswer : legacyAnswer,
                       arguments.resultCode)) {
            return 0;
        }
    } else {
        // The second name travels only with the password request, so only here must
        // it fit.
        if (arguments.extraName != nullptr &&
            !copyText(context.extraName, sizeof context.extraName, arguments.extraName)) {
            *arguments.resultCode = rc::kArgumentTooLong;
            return 0;
        }
        answerExtended = *arguments.level >= 130;
        // A text that cannot travel is refused before the password is even wrapped.
        uint8_t probe[kAnswerSize];
        int32_t failure = 0;
        if (!buildPasswordBody(context, answerExtended, probe, &failure)) {
            *arguments.resultCode = failure;
            return 0;
        }
        if (passwordLength > 0) {
            readWrappingKeyPhrase(secrets.keyPhrase, sizeof secrets.keyPhrase);
            deriveKeyText(secrets.keyPhrase, secrets.keyText);
            if (wrapPassword(secrets.keyText, secrets.password, context.wrappedPassword) != 0) {
                *arguments.resultCode = rc::kSignOnRefused;
                return 0;
            }
        }
        if (answerExtended && option) context.signOnOption = 1;
        if (!passwordExchange(context, answerExtended,
                              answerExtended ? extendedAnswer : legacyAnswer)) {
            *arguments.resultCode = context.resultCode;
            return 0;
        }
    }

    const int32_t level = context.protocolLevel;
    complete(answerExtended ? extendedAnswer : legacyAnswer, answerExtended, level,
             arguments.result);
    *arguments.level = static_cast<int16_t>(level);
    if (static_cast<uint32_t>(level) >= kLongNameLevel) return 1;
    if (passwordLength > kOldServerPasswordLimit || callerNameLength > kOldServerNameLimit) {
        *arguments.resultCode = rc::kSignOnRefused;
        return 0;
    }
    return 1;
}

}  // namespace tvbase::signon
