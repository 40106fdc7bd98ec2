// The console's request handling: HTTP request bytes through the front's
// parser with its limits and head checks, then the console's routes (cookies,
// the token check, the API's JSON input), and the input checks on their own.
// Sign-ons reach no network: the connect is replaced by one that is always
// refused.
//
// First byte: 0 to 127 one or more HTTP requests on one connection, otherwise
// the rest goes to the input checks directly (the worker protocol's decoders
// among them, whose decoded call must encode back to the same bytes).
#include <boost/beast/core.hpp>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "api_input.h"
#include "console.h"
#include "request_policy.h"
#include "request_reader.h"
#include "worker_protocol.h"

namespace {

using namespace tvbase::web;
namespace beast = boost::beast;

Console& console() {
    static Console* console = [] {
        ConsoleOptions options;
        options.serverTimeoutSeconds = 5;
        options.maxSignOnFailures = 1000000;
        options.maxUserSignOnFailures = 1000000;
        options.names.push_back("x");  // the corpus's Host
        auto* c = new Console(options);
        c->setConnector([](const char*, uint16_t, int64_t, const char*, int32_t* code,
                           tvbase_socket*, HostConnectInfo*, bool* timedOut) {
            *code = 1106;
            *timedOut = false;
            return 0;
        });
        return c;
    }();
    return *console;
}

// As the front reads a connection: each request's head, its checks, its body,
// then the handler; a refusal ends the connection.
void feedConnection(std::string_view bytes) {
    while (!bytes.empty()) {
        RequestParser parser;
        limitParser(parser);
        parser.eager(false);
        beast::error_code ec;
        size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
        bytes.remove_prefix(used);
        Response res;
        if (ec || !parser.is_header_done()) {
            if (ec && ec != beast::http::error::need_more)
                console().answerRefusal(parseFailureStatus(ec), {}, "127.0.0.1", res);
            return;
        }
        if (const int refusal = headRefusal(parser.get()); refusal != 0) {
            console().answerRefusal(refusal, {}, "127.0.0.1", res);
            return;
        }
        parser.eager(true);
        while (!parser.is_done() && !bytes.empty()) {
            used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
            bytes.remove_prefix(used);
            if (ec == beast::http::error::need_more) break;
            if (ec) {
                console().answerRefusal(parseFailureStatus(ec), {}, "127.0.0.1", res);
                return;
            }
        }
        if (!parser.is_done()) return;  // the body never ended: the deadline would cut it
        auto request = toRequest(parser.get(), "127.0.0.1");
        if (!request) {
            console().answerRefusal(400, {}, "127.0.0.1", res);
            return;
        }
        console().handle(*request, res);
        if (!parser.get().keep_alive()) return;
    }
}

void inputChecks(std::string_view text) {
    SignOnInput signOn;
    std::string error;
    parseSignOnBody(text, &signOn, &error);
    std::string name;
    parseMultiHostBody(text, &name, &error);
    validName(text, &error);
    int code = -1;
    std::string word;
    if (parseStateWord(text, &code, &word, &error) &&
        (code < 0 || code > 2 || word.empty() || word.size() > kMaxStateWordLength))
        __builtin_trap();
    int id = 0;
    if (parseServerId(text, &id) && id <= 0) __builtin_trap();
    hostRefusal(text, {"localhost", "console.example"});
    originAllowed(text, "localhost:8367", false);
    serverAllowed(text, 9367, {{"127.0.0.1", 9367}});
    const std::string cookie = cookieValue(text, "tvbase_session");
    if (wellFormedToken(cookie)) sameToken(cookie, std::string(64, 'a'));
    std::string path;
    std::multimap<std::string, std::string> params;
    parseTarget(text, &path, &params);
    // The worker protocol's frames, as a front or a worker would read them.
    worker::Call call;
    if (worker::decodeCall(text, &call)) {
        const std::string again = worker::encodeCall(call);
        if (again.size() < 4 || again.substr(4) != text) __builtin_trap();
    }
    worker::Answer answer;
    worker::decodeAnswer(text, &answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] < 128) {
        feedConnection(rest);
    } else {
        inputChecks(rest);
    }
    return 0;
}
