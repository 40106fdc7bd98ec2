// The reference server's request handling on bytes: whatever a client sends is
// read the way the server's loop reads it (classify the front of the input,
// answer a refusal or hand a request to the handlers, make a list answer
// response by response), and every answer must be a well-formed response.
#include <cstring>
#include <string>

#include "codec.h"
#include "config.h"
#include "handlers.h"

namespace {

using namespace tvbase::server;

const ServerConfig& configFor(bool requireSignOn) {
    static const auto make = [](bool require) {
        std::string hosts = "[";
        for (int i = 0; i < 20; ++i) {
            hosts += std::string(i ? "," : "") + "{\"text1\": \"h" + std::to_string(i) +
                     "\", \"group\": \"" + (i % 3 == 0 ? "A" : "b") + "\"}";
        }
        hosts += "]";
        std::string names = "[";
        for (int i = 0; i < 70; ++i) names += std::string(i ? "," : "") + "\"n" + std::to_string(i) + "\"";
        names += "]";
        return parseConfig(std::string(R"({"requireSignOn": )") + (require ? "true" : "false") +
                           R"(, "wrappingKeyPhrase": "DemoPhrase.42",
            "users": [{"name": "alice", "password": "demo-alice-1"},
                      {"name": "bob", "password": "demo-bob-2", "extraName": "B"}],
            "hostDefinitions": )" + names + R"(, "hostInfo": )" + hosts + "}");
    };
    static const ServerConfig open = make(false);
    static const ServerConfig closed = make(true);
    return requireSignOn ? closed : open;
}

// A response as the client reads it: a head in the request's layout, its
// length covering exactly the bytes made, a body the client's buffer holds.
void checkResponse(const Bytes& message, Layout layout) {
    if (message.size() < kHeadSize || message.size() > kHeadSize + kMaxBody) __builtin_trap();
    const HeadOffsets& at = headOffsets(layout);
    if (get16(message.data(), at.messageLength) != message.size()) __builtin_trap();
    if (get16(message.data(), at.moreFollows) > 1) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const ServerConfig& config = configFor((data[0] & 1) != 0);
    Session session;
    Bytes input(data + 1, data + size);
    size_t at = 0;
    while (at < input.size()) {
        const Classified item = classify(input.data() + at, input.size() - at);
        if (item.kind == Classified::Kind::incomplete) {
            if (item.needed <= input.size() - at || item.needed > kHeadSize + kMaxBody) {
                __builtin_trap();
            }
            if (const auto cut = classifyCut(input.data() + at, input.size() - at)) {
                checkResponse(refusal(cut->head.layout, cut->status, 0, cut->why).bytes,
                              cut->head.layout);
            }
            break;
        }
        if (item.consumed == 0 || item.consumed > input.size() - at) __builtin_trap();
        if (item.kind == Classified::Kind::refusal) {
            checkResponse(refusal(item.head.layout, item.status, 0, item.why).bytes,
                          item.head.layout);
            if (item.streamLost) break;
            at += item.consumed;
            continue;
        }
        const uint8_t* body = input.data() + at + kHeadSize;
        if (item.consumed - kHeadSize != item.command->bodySize) __builtin_trap();
        (void)signOnUserName(item.head, body);
        Reply reply = handleRequest(config, session, item.head, body);
        if (reply.list) {
            if (!reply.bytes.empty()) __builtin_trap();
            Bytes message;
            size_t made = 0;
            uint16_t lastMore = 1;
            while (nextListResponse(config, *reply.list, message)) {
                checkResponse(message, item.head.layout);
                lastMore = get16(message.data(), headOffsets(item.head.layout).moreFollows);
                ++made;
                if (made > reply.list->responses) __builtin_trap();
            }
            if (made != reply.list->responses || lastMore != 0) __builtin_trap();
        } else {
            // The two commands of a fixed layout are answered in it.
            const Layout answered = item.command->fixedLayout.value_or(item.head.layout);
            checkResponse(reply.bytes, answered);
        }
        if (session.signedOn && session.user.empty()) __builtin_trap();
        at += item.consumed;
    }
    return 0;
}
