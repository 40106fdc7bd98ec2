// The common sign-on and its completion.
#include "signon/signon.h"

#include <cstring>

#include "connection/connect.h"
#include "connection/framing.h"
#include "connection/result_codes.h"
#include "connection/server_call.h"
#include "wrap/password_wrap.h"

namespace tvbase::signon {

namespace {

constexpr int kKeyTextSize = 13;

// Servers below this level accept names of at most 20 characters and passwords
// of at most 16.
constexpr uint32_t kLongNameLevel = 110;
constexpr size_t kOldServerPasswordLimit = 16;

// Everything secret that a sign-on holds, wiped on every way out.
struct Secrets {
    char password[kPasswordAreaSize + 1];
    char keyPhrase[kKeyPhraseAreaSize];
    char keyText[kKeyTextSize];
    uint8_t body[kAnswerSize];  // the password request's body, wrapped password in it
    ConnectionContext* context;
    ~Secrets() {
        platform::secureZero(body, sizeof body);
        platform::secureZero(password, sizeof password);
        platform::secureZero(keyPhrase, sizeof keyPhrase);
        platform::secureZero(keyText, sizeof keyText);
        platform::secureZero(context->wrappedPassword, sizeof context->wrappedPassword);
    }
};

// What an exchange leaves for the completion: the answer's bytes and their layout.
struct SignOnAnswer {
    uint8_t bytes[kAnswerSize] = {};
    bool extended = false;
    bool codeReported = false;  // the plug-in's code reaches the caller on success too
};

// CMD_SIGNON_INTEGRATED, then the plug-in finishes the conversation into the
// answer. A sign-on that names nobody goes as the process user.
bool integratedSignOn(ConnectionContext& context, bool option, SignOnAnswer* answer) {
    if (context.userName[0] == '\0') {
        writeProcessUserName(context.userName, sizeof context.userName, processUserNameSource());
    }
    int32_t waitTime = 0;
    if (!preparationExchange(context, option, &waitTime)) return false;
    // The answer's layout follows the level the server gave, read as unsigned.
    answer->extended = layoutForLevel(context.protocolLevel) == HeadLayout::extended;
    return runPlugin(context, waitTime, answer->bytes, &answer->codeReported);
}

// CMD_SIGNON_PASSWORD with the wrapped password. Every text is checked against
// its field before the password is wrapped, so that nothing is wrapped for a
// request that cannot go.
bool passwordSignOn(ConnectionContext& context, const SignOnArguments& arguments, bool option,
                    Secrets& secrets, SignOnAnswer* answer) {
    // The second name travels only with the password request, so only here must
    // it fit.
    if (arguments.extraName != nullptr &&
        !copyText(context.extraName, sizeof context.extraName, arguments.extraName)) {
        context.resultCode = rc::kArgumentTooLong;
        return false;
    }
    // The caller's level as the signed number it is: a negative level asks for
    // the legacy request here, unlike the head layouts elsewhere.
    answer->extended = *arguments.level >= kExtendedLevel;
    if (answer->extended && option) context.signOnOption = 1;
    if (!buildPasswordBody(context, answer->extended, secrets.body)) return false;
    if (std::strlen(secrets.password) > 0) {
        readWrappingKeyPhrase(secrets.keyPhrase, sizeof secrets.keyPhrase);
        deriveKeyText(secrets.keyPhrase, secrets.keyText);
        if (wrapPassword(secrets.keyText, secrets.password, context.wrappedPassword) != 0) {
            context.resultCode = rc::kSignOnRefused;
            return false;
        }
        if (!putWrappedPassword(context, answer->extended, secrets.body)) return false;
    }
    return passwordExchange(context, answer->extended, secrets.body, answer->bytes);
}

// The common completion: the caller's record and level from the answer, then the
// limits of a server too old for long names.
bool completeSignOn(ConnectionContext& context, const SignOnAnswer& answer, size_t callerNameLength,
                    size_t passwordLength, const SignOnArguments& arguments) {
    const int32_t level = context.protocolLevel;
    decodeSignOnAnswer(answer.bytes, answer.extended, level, arguments.result);
    *arguments.level = static_cast<int16_t>(level);
    if (static_cast<uint32_t>(level) >= kLongNameLevel) return true;
    if (passwordLength > kOldServerPasswordLimit || callerNameLength > kOldServerUserNameLimit) {
        context.resultCode = rc::kSignOnRefused;
        return false;
    }
    return true;
}

// The sign-on's process-wide values.
struct SignOnState {
    SignOnFlags flags;
    const char* pluginFile = nullptr;
};

SignOnState& signOnState() {
    static SignOnState state;
    return state;
}

}  // namespace

SignOnFlags currentFlags() {
    return signOnState().flags;
}

// Unguarded on purpose: sign-on calls must not overlap, and the password request
// reads the flags in the middle of the call.
FlagsScope::FlagsScope(SignOnFlags values) {
    signOnState().flags = values;
}

FlagsScope::~FlagsScope() {
    signOnState().flags = SignOnFlags{};
}

const char*& pluginFileStandIn() {
    return signOnState().pluginFile;
}

void resetSignOnState() {
    signOnState() = SignOnState{};
}

int32_t commonSignOn(const SignOnArguments& arguments) {
    ServerCall call;
    Secrets secrets{};
    secrets.context = &call.context;
    if (!call.open(arguments.socket, *arguments.level, arguments.userName,
                   UserNameFallback::empty)) {
        return call.fail(arguments.resultCode);
    }
    const size_t callerNameLength = std::strlen(call.context.userName);
    if (arguments.password != nullptr) {
        std::memcpy(secrets.password, arguments.password, kPasswordAreaSize);
    }
    const bool option = (arguments.signOnKind & kOptionBit) != 0;
    SignOnAnswer answer;
    const bool exchanged = arguments.signOnKind == 0
                               ? integratedSignOn(call.context, option, &answer)
                               : passwordSignOn(call.context, arguments, option, secrets, &answer);
    if (!exchanged || !completeSignOn(call.context, answer, callerNameLength,
                                      std::strlen(secrets.password), arguments)) {
        return call.fail(arguments.resultCode);
    }
    if (answer.codeReported) *arguments.resultCode = call.context.resultCode;
    return 1;
}

}  // namespace tvbase::signon
