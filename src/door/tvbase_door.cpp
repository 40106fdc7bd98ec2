// The door's calls, each forwarding to the routine of the core it names.
#include "door/tvbase_door.h"

#include <array>
#include <atomic>
#include <iterator>

#include "connection/connect.h"
#include "connection/framing.h"
#include "connection/result_codes.h"
#include "connection/user_name.h"
#include "connection/wire.h"
#include "platform/platform.h"
#include "wrap/password_wrap.h"

namespace tvbase::door {

const uint16_t kDefaultPort = tvbase::kDefaultPort;
const char* const kServiceName = tvbase::kServiceName;

bool servicePort(uint16_t* port) {
    return platform::getServicePort(tvbase::kServiceName, port);
}

namespace {

// The door's record is its own, so that a tool never sees the core's type; the
// copy is the core's table, made at compile time.
constexpr auto kDoorRenamedLevels = [] {
    std::array<LevelRename, std::size(kRenamedLevels)> copy{};
    for (size_t i = 0; i < copy.size(); ++i)
        copy[i] = {kRenamedLevels[i].answered, kRenamedLevels[i].spoken};
    return copy;
}();

}  // namespace

ConnectionFacts connectionFacts() {
    return {.defaultPort = tvbase::kDefaultPort,
            .serviceName = tvbase::kServiceName,
            .clientLevel = static_cast<int16_t>(kClientLevel),
            .oldServerLevel = static_cast<int16_t>(kOldServerLevel),
            .oldServerCode = rc::kOldServer,
            .oldServerUserNameLimit = kOldServerUserNameLimit,
            .oldServerLongUserNameCode = rc::kOldServerLongUserName,
            .renamedLevels = kDoorRenamedLevels.data(),
            .renamedLevelCount = kDoorRenamedLevels.size()};
}

int32_t connectHost(const char* host, uint16_t port, int64_t timeoutMs, const char* userName,
                    int32_t* resultCode, tvbase_socket* socket, HostConnectInfo* info,
                    bool* timedOut) {
    *timedOut = false;
    ConnectionContext context{};
    if (host != nullptr && !copyText(context.hostName, sizeof context.hostName, host)) {
        *resultCode = rc::kArgumentTooLong;
        return 0;
    }
    ConnectBound bound;
    bound.deadline = platform::monotonicMilliseconds() + timeoutMs;
    const int32_t connected = openConnection(context, port, timeoutMs > 0 ? &bound : nullptr,
                                             userName, resultCode, socket, info);
    *timedOut = !connected && bound.passed;
    return connected;
}

bool limitEachWait(tvbase_socket socket, int64_t milliseconds) {
    return platform::setSocketTimeouts(socket, milliseconds) == 0;
}

const int32_t kTimedOut = rc::kTimedOut;
const int32_t kHostNotFound = rc::kHostNotFound;
const int32_t kSignOnRefused = rc::kSignOnRefused;
const int32_t kNoMemory = rc::kNoMemory;

std::string describeResultCode(int32_t code) {
    return tvbase::describeResultCode(code);
}

std::string_view resultCodeName(int32_t code) {
    const ResultCodeRow* row = findResultCode(code);
    return row != nullptr ? row->name : std::string_view();
}

CodeFamily codeFamily(int32_t code) {
    switch (resultCodeFamily(code)) {
        case ResultCodeFamily::none:
            return CodeFamily::none;
        case ResultCodeFamily::socket:
            return CodeFamily::socket;
        case ResultCodeFamily::winsock:
            return CodeFamily::winsock;
        case ResultCodeFamily::library:
            return CodeFamily::library;
        case ResultCodeFamily::server:
            return CodeFamily::server;
        case ResultCodeFamily::plugin:
            return CodeFamily::plugin;
    }
    return CodeFamily::library;
}

bool resolverFoundNothing(int32_t code) {
    return tvbase::resolverFoundNothing(code);
}

size_t resultCodeCount() {
    return sizeof kResultCodes / sizeof kResultCodes[0];
}

ResultCodeEntry resultCodeAt(size_t index) {
    const ResultCodeRow& row = kResultCodes[index];
    return {row.code, row.name, row.meaning, row.winsock, row.onlyForCall, row.status};
}

void wipe(void* data, size_t length) {
    platform::secureZero(data, length);
}

bool keyPhraseConfigured() {
    char phrase[kKeyPhraseAreaSize] = {};
    readWrappingKeyPhrase(phrase, sizeof phrase);
    const bool found = phrase[0] != '\0';
    platform::secureZero(phrase, sizeof phrase);
    return found;
}

bool holdKeyPhrase() {
    return holdWrappingKeyPhrase();
}

void readKeyPhrase(char* output, uint32_t size) {
    readWrappingKeyPhrase(output, size);
}

bool holdKeyPhrase(const char* phrase) {
    return holdWrappingKeyPhrase(phrase);
}

bool processUserName(char* buffer, uint32_t* size) {
    return platform::getUserName(buffer, size);
}

static_assert(kHeadSize == tvbase::kHeadSize);

namespace {

HeadView headIn(const uint8_t* head, bool extended) {
    const HeadOffsets& at = offsetsOf(extended ? HeadLayout::extended : HeadLayout::legacy);
    return {extended,
            getU16(head, at.commandOrStatus),
            static_cast<int16_t>(getU16(head, at.protocolLevel)),
            getU16(head, at.messageLength),
            getU16(head, at.serverLevel),
            getU16(head, at.moreFollows)};
}

}  // namespace

HeadView readRequestHead(const uint8_t* head, int16_t level) {
    // The command sits at a different offset in each layout; the reading whose
    // command the library would send in that layout at this level is the one.
    const uint16_t legacyCode = getU16(head, offsetsOf(HeadLayout::legacy).commandOrStatus);
    const uint16_t extendedCode = getU16(head, offsetsOf(HeadLayout::extended).commandOrStatus);
    bool extended;
    if (layoutForCommand(legacyCode, level) == HeadLayout::legacy &&
        tvbase::commandName(legacyCode) != nullptr) {
        extended = false;
    } else if (layoutForCommand(extendedCode, level) == HeadLayout::extended) {
        extended = true;
    } else {
        extended = layoutForLevel(level) == HeadLayout::extended;
    }
    return headIn(head, extended);
}

HeadView readResponseHead(const uint8_t* head, bool extended) {
    return headIn(head, extended);
}

const char* commandName(uint16_t command) {
    return tvbase::commandName(command);
}

namespace {

std::atomic<const WireObserver*> wireObserver{nullptr};

void onSent(void*, platform::SocketHandle, const void* data, int count) {
    if (const WireObserver* o = wireObserver.load(); o != nullptr) o->sent(o->user, data, count);
}
void onReceived(void*, platform::SocketHandle, const void* data, int count) {
    if (const WireObserver* o = wireObserver.load(); o != nullptr)
        o->received(o->user, data, count);
}
const platform::SocketObserver forwarder{onSent, onReceived, nullptr};

}  // namespace

void observeWire(const WireObserver* observer) {
    wireObserver.store(observer);
    platform::setSocketObserver(observer != nullptr ? &forwarder : nullptr);
}

}  // namespace tvbase::door
