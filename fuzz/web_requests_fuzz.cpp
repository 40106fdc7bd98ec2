// The console's request handling: HTTP request bytes through cpp-httplib's
// parser and the console's routes (the head limits, cookies, the token check,
// the API's JSON input), and the input checks on their own. Sign-ons reach no
// network: the connect is replaced by one that is always refused.
//
// First byte: 0 to 127 a whole HTTP request, otherwise the rest goes to the
// input checks directly.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "api_input.h"
#include "console.h"
#include "request_policy.h"
#include "http_server.h"

namespace {

using namespace tvbase::web;

// The request bytes as a connection, with the console's head limits.
class MemoryStream : public httplib::Stream {
  public:
    MemoryStream(const char* data, size_t size) : data_(data), size_(size) {}
    bool is_readable() const override { return at_ < size_; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        size = limiter_.allowance(std::min(size, size_ - at_));
        if (size == 0) return -1;
        std::memcpy(ptr, data_ + at_, size);
        at_ += size;
        if (!limiter_.account(ptr, size)) return -1;
        return static_cast<ssize_t>(size);
    }
    ssize_t write(const char*, size_t size) override { return static_cast<ssize_t>(size); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 40000;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 8367;
    }
    socket_t socket() const override { return INVALID_SOCKET; }

  private:
    const char* data_;
    size_t size_;
    size_t at_ = 0;
    HeadLimiter limiter_;
};

class FuzzServer : public httplib::Server {
  public:
    void feed(httplib::Stream& stream) {
        bool closed = false;
        process_request(stream, true, closed, nullptr);
    }
};

FuzzServer& server() {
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
    static FuzzServer* s = [] {
        auto* srv = new FuzzServer;
        console->install(*srv);
        return srv;
    }();
    return *s;
}

void inputChecks(std::string_view text) {
    SignOnInput signOn;
    std::string error;
    parseSignOnBody(text, &signOn, &error);
    std::string name;
    parseMultiHostBody(text, &name, &error);
    validName(text, &error);
    hostRefusal(text, {"localhost", "console.example"});
    originAllowed(text, "localhost:8367", false);
    serverAllowed(text, 9367, {{"127.0.0.1", 9367}});
    const std::string cookie = cookieValue(text, "tvbase_session");
    if (wellFormedToken(cookie)) sameToken(cookie, std::string(64, 'a'));
    HeadLimiter limiter;
    limiter.account(text.data(), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* rest = reinterpret_cast<const char*>(data + 1);
    if (data[0] < 128) {
        MemoryStream stream(rest, size - 1);
        server().feed(stream);
    } else {
        inputChecks(std::string_view(rest, size - 1));
    }
    return 0;
}
