// The reference server over loopback: raw requests built from the byte tables,
// answers checked byte by byte, the server's robustness against bad input, and
// one end-to-end run through the library's connect export.
#ifdef TVBASE_HAVE_SERVER_LIB

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "codec.h"
#include "config.h"
#include "password_check.h"
#include "reference_server.h"
#include "support/profile_file.h"
#include "support/wire_bytes.h"
#include "test_plugin_completion.h"
#include "tvbase.h"
#include "wrap/password_wrap.h"

namespace tvbase::test {
namespace {

using server::ReferenceServer;
using server::ServerConfig;

// Starts a server inside the test process, talks to it over loopback sockets and compares its
// answers with bytes laid out by hand. A test hands JSON from configJson to startWith, connects a
// RawClient to the port the server was given, and reads each answer as a head of 256 bytes plus
// the body that head announces. The server's log lines are collected under a mutex, because they
// arrive while the test runs. The tests near the end need no socket: they call the framing and
// configuration functions directly, and the last one connects through the library.
constexpr uint16_t kLevelLegacy = 120;
// The loops over both layouts pair this level with the extended layout and the one above with the
// legacy layout.
constexpr uint16_t kLevelExtended = 206;

// A raw client: blocking socket with bounded receive waits.
class RawClient {
  public:
    // source: the loopback address to connect from; receiveBuffer: a small
    // socket buffer, so that a client that does not read soon stops the server.
    explicit RawClient(uint16_t port, const char* source = nullptr, int receiveBuffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Bounds each receive at five seconds, so a server that stays silent fails a test instead
        // of hanging it. Time limits configured in the tests below have to lie well under this.
        timeval limit{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // Set before connecting, because the TCP window offered to the server is settled during
        // the handshake.
        if (receiveBuffer > 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        // The port in the address stays 0, so the system picks a free one and only the source
        // address is fixed.
        if (source != nullptr) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            inet_pton(AF_INET, source, &from.sin_addr);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }

    // Loops because one call may take only part of the bytes. MSG_NOSIGNAL turns a closed peer
    // into a plain error, where SIGPIPE would end the whole test program.
    bool send(const Bytes& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    // Ends the client's sending side only: the server sees the end of input and can still answer.
    void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

    // Gives the full count or nothing: an end of stream, an error or the receive limit drops what
    // had arrived. A count of 0 succeeds at once without touching the socket, which is how an
    // answer without a body passes.
    std::optional<Bytes> receive(size_t count) {
        Bytes data(count);
        size_t got = 0;
        while (got < count) {
            const ssize_t n = ::recv(fd_, data.data() + got, count - got, 0);
            if (n <= 0) return std::nullopt;
            got += static_cast<size_t>(n);
        }
        return data;
    }

    // One response: its head read in layout, then the body the head announces.
    std::optional<ResponseView> response(Layout layout) {
        const std::optional<Bytes> head = receive(256);
        if (!head) return std::nullopt;
        ResponseView view = readResponseHead(*head, layout);
        // A length under 256 would wrap in the unsigned subtraction below and ask for an enormous
        // body.
        if (view.messageLength < 256) return std::nullopt;
        const std::optional<Bytes> body = receive(view.messageLength - 256u);
        if (!body) return std::nullopt;
        view.body = *body;
        return view;
    }

    // Every response of a list, while moreFollows is 1.
    std::vector<ResponseView> pages(Layout layout) {
        std::vector<ResponseView> all;
        for (;;) {
            std::optional<ResponseView> page = response(layout);
            if (!page) {
                // Records the failure and returns the pages so far, so that the caller's own
                // checks still run and show how far the list got.
                ADD_FAILURE() << "list ended without a last page";
                return all;
            }
            all.push_back(*page);
            if (page->moreFollows != 1) return all;
        }
    }

    // Reads and drops count bytes in chunks, pausing after each: a reader that
    // keeps taking the answer, slowly.
    bool drain(size_t count, size_t chunk, std::chrono::milliseconds pause) {
        std::vector<uint8_t> buffer(chunk);
        while (count > 0) {
            // Never asks for more than is left to drop, so the next response stays in the stream
            // from its first byte.
            const ssize_t n = ::recv(fd_, buffer.data(), std::min(chunk, count), 0);
            if (n <= 0) return false;
            count -= static_cast<size_t>(n);
            std::this_thread::sleep_for(pause);
        }
        return true;
    }

    // True when the server closes the stream (within the receive limit).
    bool closedByServer() {
        uint8_t byte;
        // Only an orderly end of stream returns 0. A timeout or a reset gives -1 and an unexpected
        // byte gives 1, so true also means that nothing more was sent.
        return ::recv(fd_, &byte, 1, 0) == 0;
    }

    // Sends one request and reads one response, so it suits answers of a single page; lists go
    // through pages(). The user defaults to the one configured in configJson.
    std::optional<ResponseView> exchange(Layout layout, uint16_t command, uint16_t level,
                                         const Bytes& body = {},
                                         const std::string& user = "alice") {
        if (!send(request(layout, command, user, level, body))) return std::nullopt;
        return response(layout);
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

// A named list entry: a 128-byte field holding the text.
Bytes nameBody(const std::string& name) {
    Bytes body(128, 0);
    putText(body, 0, 128, name);
    return body;
}

// Builds a JSON array: a count of 3 gives ["DEFAULT","host-1","host-2"] and a count of 0 gives [].
std::string names(size_t count) {
    std::string list;
    for (size_t i = 0; i < count; ++i) {
        list += (i ? ",\"" : "\"") + std::string(i == 0 ? "DEFAULT" : "host-" + std::to_string(i)) +
                "\"";
    }
    return "[" + list + "]";
}

// Nine records, enough to spill onto a second page in either record size. The first fills the
// fields that expectedFirstRecord lays out, the second has a mapped IPv6 address and its group in
// other letter case, and the rest are mostly bare names.
const char* const kHostInfo = R"([
  {"text1": "tyo-app01", "value1": 4000000001, "text2": "Tokyo app", "text3": "/opt/jobs",
   "ipv4": "10.0.0.5", "ipv6": "2001:db8::1", "value2": 258, "stateBits": 5,
   "values": [1, 2, 3, 4, 5, 6, 7, 8, 9, 4294967295],
   "block1": "000102030405060708090a0b0c0d0e0f", "block2": "ffeeddccbbaa99887766554433221100",
   "block3": "11111111111111111111111111111111", "group": "groupA"},
  {"text1": "osa-db02", "ipv4": "192.0.2.1", "ipv6": "::ffff:192.0.2.1", "group": "GROUPA"},
  {"text1": "h3"}, {"text1": "h4"}, {"text1": "h5"}, {"text1": "h6"}, {"text1": "h7"},
  {"text1": "h8", "group": "groupB"}, {"text1": "h9"}])";

// The test configuration with the keys of extra (", "key": value, ...") laid
// over it: a file may not name a key twice, so they replace the defaults here.
std::string configJson(const std::string& extra = "", size_t nameCount = 3) {
    nlohmann::json config = nlohmann::json::parse(
        R"({"protocolLevel": 206, "signOnLevel": 150, "requireSignOn": false,
      "users": [{"name": "alice", "password": "secret-alice", "extraName": "Ops", "attribute": 7}],
      "environment": {"firstByte": 1, "number": 24, "flagBits": 3,
                      "values": [100, 200, 300, 400, 500, 600, 700, 800, 900, 4294967295],
                      "lastByte": 7, "lastNumber": 1440},
      "webServerInfo": {"infoByte": 1, "infoNumber": 258},
      "hostDefinitions": )" +
        names(nameCount) + R"(, "hostInfo": )" + kHostInfo + "}");
    // The leading comma of extra is cut off to make an object of its own. The update replaces
    // whole top-level keys, so a "users" key in extra drops the default user rather than adding to
    // the list.
    if (!extra.empty()) config.update(nlohmann::json::parse("{" + extra.substr(1) + "}"));
    return config.dump();
}

// The log callback writes to members that are declared after server_ and are therefore destroyed
// before it, so TearDown has to stop the server while they still exist. Tests that build their own
// server put it in server_ as well, to get the same cleanup.
class ServerTest : public ::testing::Test {
  protected:
    // May be called again within a test for a fresh server, but the log is not cleared in between.
    // A failed assertion in here leaves only this function, not the test that called it.
    void startWith(const std::string& json) {
        ServerConfig config = server::parseConfig(json);
        server_ = std::make_unique<ReferenceServer>([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex_);
            log_.push_back(line);
        });
        std::string error;
        // Port 0 lets the system choose a free port, so port() means something only after the
        // start.
        ASSERT_TRUE(server_->start(config, "127.0.0.1", 0, &error)) << error;
        ASSERT_NE(server_->port(), 0);
    }
    void TearDown() override {
        if (server_) server_->stop();
    }
    // Returns a copy, so a test can walk the lines while the server goes on logging.
    std::vector<std::string> log() {
        std::lock_guard<std::mutex> lock(logMutex_);
        return log_;
    }
    uint16_t port() const { return server_->port(); }

    std::unique_ptr<ReferenceServer> server_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

TEST_F(ServerTest, ProbeAnswersInTheLegacyLayoutWithTheConfiguredLevel) {
    const struct {
        const char* extra;
        uint16_t status;
        uint16_t level;
    } cases[] = {
        {R"(, "protocolLevel": 120)", 0, 120},
        {R"(, "protocolLevel": 206)", 0, 206},
        {R"(, "protocolLevel": 140)", 0, 140},
        {R"(, "probeStatus": 5)", 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        startWith(configJson(c.extra));
        RawClient client(port());
        // The name is not among the configured users: the probe is answered all the same.
        const auto answer = client.exchange(Layout::legacy, 18, 206, {}, "Kelvoranthus");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(answer->messageLength, 258);
            // The level travels high byte first, so 206 arrives as 0, 206. The value 140 comes
            // back unchanged, with no rounding to a known level.
            EXPECT_EQ(answer->body, (Bytes{uint8_t(c.level >> 8), uint8_t(c.level)}));
        } else {
            EXPECT_EQ(answer->messageLength, 256);
        }
        server_->stop();
    }
}

TEST_F(ServerTest, EnvironmentBodyInBothLayouts) {
    startWith(configJson());
    // The 47 bytes are one byte, a two-byte number, one byte of flags, ten four-byte values, one
    // byte and a last two-byte number, high byte first in each. For example, 300 is 0, 0, 1, 44
    // and the closing 1440 is 5, 160.
    const Bytes expected = {1, 0, 24, 3,   0, 0, 0, 100, 0,   0,   0,   200, 0, 0, 1,  44,
                            0, 0, 1,  144, 0, 0, 1, 244, 0,   0,   2,   88,  0, 0, 2,  188,
                            0, 0, 3,  32,  0, 0, 3, 132, 255, 255, 255, 255, 7, 5, 160};
    for (auto [layout, level] :
         {std::pair{Layout::legacy, kLevelLegacy}, std::pair{Layout::extended, kLevelExtended}}) {
        RawClient client(port());
        const auto answer = client.exchange(layout, 12, level);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 0);
        EXPECT_EQ(answer->moreFollows, 0);
        EXPECT_EQ(answer->messageLength, 256 + 47);
        EXPECT_EQ(answer->body, expected);
    }
}

TEST_F(ServerTest, WebServerInfoIsExtendedAtAnyLevelAndRefusedInTheLegacyLayout) {
    startWith(configJson());
    RawClient client(port());
    const auto answer = client.exchange(Layout::extended, 17, 110);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 0);
    // One byte of 1, then 258 in four bytes: 0, 0, 1, 2.
    EXPECT_EQ(answer->body, (Bytes{1, 0, 0, 1, 2}));
    // Sent on the same connection, so it also shows that the layout is taken from each request and
    // not fixed by the first.
    const auto legacy = client.exchange(Layout::legacy, 17, 110);
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->status, 2);
    EXPECT_EQ(legacy->messageLength, 256);
}

TEST_F(ServerTest, HostDefinitionsArePagedByThirtyTwoWithMoreFollows) {
    // A page holds at most 32 names of 128 bytes, 4096 bytes of body. 65 names therefore come as
    // 32, 32 and 1, exactly 32 need no empty page after them, and an empty list still gets one
    // answer.
    const struct {
        size_t count;
        std::vector<size_t> pages;
    } cases[] = {{0, {0}}, {1, {1}}, {32, {32}}, {33, {32, 1}}, {65, {32, 32, 1}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        startWith(configJson("", c.count));
        for (auto [layout, level] : {std::pair{Layout::legacy, kLevelLegacy},
                                     std::pair{Layout::extended, kLevelExtended}}) {
            RawClient client(port());
            ASSERT_TRUE(client.send(request(layout, 14, "alice", level)));
            const std::vector<ResponseView> pages = client.pages(layout);
            ASSERT_EQ(pages.size(), c.pages.size());
            // Runs on across the pages, so a name repeated or lost at a page border shows up.
            size_t index = 0;
            for (size_t p = 0; p < pages.size(); ++p) {
                EXPECT_EQ(pages[p].status, 0);
                // The mark is 1 on each page but the last; pages() relies on it to know when to
                // stop.
                EXPECT_EQ(pages[p].moreFollows, p + 1 < pages.size() ? 1 : 0);
                ASSERT_EQ(pages[p].body.size(), c.pages[p] * 128);
                for (size_t r = 0; r < c.pages[p]; ++r, ++index) {
                    const std::string name =
                        index == 0 ? "DEFAULT" : "host-" + std::to_string(index);
                    // The whole slot is compared, so the bytes after the name have to be zero as
                    // well.
                    Bytes slot(128, 0);
                    putText(slot, 0, 128, name);
                    EXPECT_EQ(Bytes(pages[p].body.begin() + r * 128,
                                    pages[p].body.begin() + (r + 1) * 128),
                              slot);
                }
            }
        }
        server_->stop();
    }
}

// The first configured record as the byte table lays it out.
Bytes expectedFirstRecord(bool longLayout) {
    // Both sizes share the offsets up to 468. The short record leaves the sixteen bytes at 400
    // zero and has no blocks, since the third one would end at 516, beyond its 512 bytes.
    Bytes r(longLayout ? 640 : 512, 0);
    putText(r, 0, 132, "tyo-app01");
    put32(r, 132, 4000000001u);
    putText(r, 136, 132, "Tokyo app");
    putText(r, 268, 132, "/opt/jobs");
    if (longLayout) {
        const Bytes v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        std::copy(v6.begin(), v6.end(), r.begin() + 400);
    }
    r[416] = 10, r[417] = 0, r[418] = 0, r[419] = 5;
    put32(r, 420, 258);
    r[424] = 5;
    // Nine values from offset 428 to 463, then the tenth at 464 with its top bit set, which
    // catches a conversion through a signed number.
    for (uint32_t i = 0; i < 9; ++i) put32(r, 428 + 4 * i, i + 1);
    put32(r, 464, 0xFFFFFFFFu);
    if (longLayout) {
        for (int i = 0; i < 16; ++i) {
            r[468 + i] = uint8_t(i);
            // Counts down in steps of 0x11: 0xFF, 0xEE and so on to 0x00 at the sixteenth byte.
            r[484 + i] = uint8_t(0xFF - 0x11 * i);
            r[500 + i] = 0x11;
        }
    }
    return r;
}

TEST_F(ServerTest, HostInfoShortBelowLevel150AndLongFrom150) {
    startWith(configJson());
    // A body has room for 4096 bytes: eight records of 512 fill it, while of the 640-byte ones six
    // fit (3840) and a seventh would reach 4480. The cases at 149 and 150 sit on either side of
    // the switch and differ in nothing but the level.
    const struct {
        Layout layout;
        uint16_t level;
        size_t size;
        std::vector<size_t> pages;
    } cases[] = {
        {Layout::legacy, 120, 512, {8, 1}},
        {Layout::extended, 149, 512, {8, 1}},
        {Layout::extended, 150, 640, {6, 3}},
        {Layout::extended, 206, 640, {6, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        RawClient client(port());
        ASSERT_TRUE(client.send(request(c.layout, 11, "alice", c.level)));
        const std::vector<ResponseView> pages = client.pages(c.layout);
        ASSERT_EQ(pages.size(), c.pages.size());
        for (size_t p = 0; p < pages.size(); ++p) {
            EXPECT_EQ(pages[p].body.size(), c.pages[p] * c.size);
        }
        const Bytes first(pages[0].body.begin(), pages[0].body.begin() + c.size);
        EXPECT_EQ(first, expectedFirstRecord(c.size == 640));
        // The mapped address travels as its sixteen bytes in the long layout only.
        const Bytes second(pages[0].body.begin() + c.size, pages[0].body.begin() + 2 * c.size);
        const Bytes mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 1};
        EXPECT_EQ(Bytes(second.begin() + 400, second.begin() + 416),
                  c.size == 640 ? mapped : Bytes(16, 0));
        // The IPv4 address is sent in both sizes; only the IPv6 field depends on the layout.
        EXPECT_EQ(Bytes(second.begin() + 416, second.begin() + 420), (Bytes{192, 0, 2, 1}));
    }
}

TEST_F(ServerTest, NamedHostInfoSelectsTheGroupAndMultiHostStartRemembersItsName) {
    startWith(configJson());
    RawClient client(port());
    // Groups match without regard to case: "groupa" finds the records configured as "groupA" and
    // "GROUPA". A name that matches nothing yields one empty page and no error.
    const struct {
        std::string name;
        std::vector<std::string> texts;
    } cases[] = {{"groupa", {"tyo-app01", "osa-db02"}}, {"groupB", {"h8"}}, {"nobody", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(client.send(request(Layout::extended, 15, "alice", 206, nameBody(c.name))));
        const std::vector<ResponseView> pages = client.pages(Layout::extended);
        ASSERT_EQ(pages.size(), 1u);
        ASSERT_EQ(pages[0].body.size(), c.texts.size() * 640);
        for (size_t i = 0; i < c.texts.size(); ++i) {
            // Reads the text at the start of a record up to its first zero byte, which the padding
            // of the field provides.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&pages[0].body[i * 640])),
                      c.texts[i]);
        }
    }
    // Command 16 carries a name of 128 bytes and command 13 has no body. Both are answered with a
    // bare head.
    for (auto [command, body] :
         {std::pair{uint16_t(16), nameBody("groupA")}, std::pair{uint16_t(13), Bytes{}}}) {
        const auto answer = client.exchange(Layout::legacy, command, 120, body);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 0);
        EXPECT_EQ(answer->messageLength, 256);
    }
    // An empty name is no name: the named variants refuse it.
    for (uint16_t command : {uint16_t(15), uint16_t(16)}) {
        const auto answer = client.exchange(Layout::legacy, command, 120, nameBody(""));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 2);
    }
    // The answer does not repeat the name, so the log is the place where the test can see that it
    // was taken from the body.
    bool logged = false;
    for (const std::string& line : log()) {
        logged |= line.find("CMD_START_MULTI_HOST_NAMED") != std::string::npos &&
                  line.find("for groupA") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

TEST_F(ServerTest, LogoutAnswersWithAHeadOnly) {
    startWith(configJson());
    for (auto [layout, level] :
         {std::pair{Layout::legacy, kLevelLegacy}, std::pair{Layout::extended, kLevelExtended}}) {
        RawClient client(port());
        const auto answer = client.exchange(layout, 99, level);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 0);
        EXPECT_EQ(answer->messageLength, 256);
        // Here the head gives the configured protocol level; the answers to sign-on requests below
        // carry the sign-on level of 150 instead.
        EXPECT_EQ(answer->serverLevel, 206);
    }
}

// A password sign-on body in the layout's table.
Bytes passwordBody(Layout layout, const std::string& user, const std::string& wrapped) {
    // The user name starts the body in both layouts, but its width and the place of the wrapped
    // password differ: 21 bytes and offset 86 in the legacy one, 65 bytes and offset 130 in the
    // extended one. What lies between stays zero.
    Bytes body(256, 0);
    if (layout == Layout::legacy) {
        putText(body, 0, 21, user);
        putText(body, 86, 90, wrapped);
    } else {
        putText(body, 0, 65, user);
        putText(body, 130, 89, wrapped);
    }
    return body;
}

TEST_F(ServerTest, PasswordSignOnIsRefusedUnlessTheWrappedPasswordChecksOut) {
    // The delay after a failure is cut to 1 ms, as the cases fail again and again for the same
    // name and would otherwise slow each other down.
    startWith(configJson(R"(, "requireSignOn": true, "wrappingKeyPhrase": "DemoPhrase.42",
                            "signOnFailureDelayMilliseconds": 1)"));
    const std::string wrapped = "Zq7Zq7Zq7Zq7Zq7";  // does not unwrap to the configured password
    // A wrong password, an empty one and an unknown user must all get the same status, so that the
    // answer does not tell which names exist.
    const struct {
        const char* user;
        const char* wrapped;
    } cases[] = {{"alice", "Zq7Zq7Zq7Zq7Zq7"}, {"alice", ""}, {"mallory", "Zq7Zq7Zq7Zq7Zq7"}};
    for (auto layout : {Layout::legacy, Layout::extended}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.user);
            // A new connection for each case keeps the failures per connection at one.
            RawClient client(port());
            const auto answer = client.exchange(layout, 2, layout == Layout::legacy ? 120 : 206,
                                                passwordBody(layout, c.user, c.wrapped), c.user);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 11);
            EXPECT_EQ(answer->messageLength, 256);
            EXPECT_EQ(answer->serverLevel, 150);
            // Not signed on: the queries stay closed.
            const auto environment = client.exchange(layout, 12, 206);
            ASSERT_TRUE(environment);
            EXPECT_EQ(environment->status, 20);
        }
    }
    // Neither the wrapped text as sent nor the configured password may turn up in the log,
    // although the failures themselves are logged.
    for (const std::string& line : log()) {
        EXPECT_EQ(line.find(wrapped), std::string::npos) << line;
        EXPECT_EQ(line.find("secret-alice"), std::string::npos) << line;
    }
}

// The users of the sign-on tests below, and alice's or bob's password as a
// client wraps it. The wrapping is checked against libcrypto elsewhere; here
// it is only the content of a body laid out from the byte table.
constexpr const char* kTwoUsers = R"(, "requireSignOn": true, "wrappingKeyPhrase": "DemoPhrase.42",
    "users": [{"name": "alice", "password": "secret-alice", "extraName": "Ops"},
              {"name": "bob", "password": "secret-bob", "extraName": "Acc"}])";

// The phrase must be the one in kTwoUsers, or the server could not unwrap the result. The 89 bytes
// of out match the password field of the extended body, and the returned string ends at the zero
// byte inside them.
std::string wrapped(const char* password) {
    char keyText[12];
    char out[89];
    EXPECT_EQ(deriveKeyText("DemoPhrase.42", keyText), 0);
    EXPECT_EQ(wrapPassword(keyText, password, out), 0);
    return out;
}

TEST_F(ServerTest, PasswordSignOnRefusesAHeadNamingAnotherUserThanTheBody) {
    startWith(configJson(std::string(kTwoUsers) + R"(, "signOnFailureDelayMilliseconds": 1)"));
    const struct {
        const char* headUser;
        const char* bodyUser;
        const char* password;  // the body user's own
        uint16_t status;
    } cases[] = {
        {"alice", "bob", "secret-bob", 11},
        {"bob", "alice", "secret-alice", 11},
        {"", "bob", "secret-bob", 11},
        {"bob", "bob", "secret-bob", 0},  // the same request, names agreeing: signed on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.headUser) + " over " + c.bodyUser);
        RawClient client(port());
        const auto answer = client.exchange(
            Layout::extended, 2, 206,
            passwordBody(Layout::extended, c.bodyUser, wrapped(c.password)), c.headUser);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        // Signed on as nobody, or as the one both name.
        for (const char* asUser : {c.headUser, c.bodyUser}) {
            const auto environment = client.exchange(Layout::extended, 12, 206, {}, asUser);
            ASSERT_TRUE(environment);
            EXPECT_EQ(environment->status, c.status == 0 ? 0 : 20) << asUser;
        }
    }
}

// Fail, succeed, fail from one client: the success clears that client's
// failures, so the failure after it is a first one again (the first delay, and
// no closing where a second failure in a row would close).
TEST_F(ServerTest, ASuccessClearsTheFailuresOfItsClient) {
    // With a limit of 2, a failure count that outlived the success would close the connection at
    // the last attempt, and the logged delay would have grown past 50 ms.
    startWith(configJson(std::string(kTwoUsers) + R"(, "signOnFailureDelayMilliseconds": 50,
                          "maxSignOnFailures": 2)"));
    RawClient client(port());
    const struct {
        const char* password;
        uint16_t status;
    } attempts[] = {{"wrong-guess", 11}, {"secret-alice", 0}, {"wrong-guess", 11}};
    for (const auto& attempt : attempts) {
        SCOPED_TRACE(attempt.password);
        const auto answer = client.exchange(
            Layout::extended, 2, 206,
            passwordBody(Layout::extended, "alice", wrapped(attempt.password)), "alice");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, attempt.status);
    }
    // Still open: the last failure was the first since the success.
    const auto probe = client.exchange(Layout::legacy, 18, 206, {}, "");
    ASSERT_TRUE(probe) << "the server closed the connection after one failure since a success";
    size_t firstDelays = 0;
    for (const std::string& line : log()) {
        if (line.find("sign-on failure") == std::string::npos) continue;
        EXPECT_NE(line.find("the next attempt waits 50 ms"), std::string::npos) << line;
        ++firstDelays;
    }
    // Two failures were made, and each has to be logged with the first delay.
    EXPECT_EQ(firstDelays, 2u);
}

// A reload reaches open connections at their next query: a client that stays
// signed on (a console) sees hosts change state. Who may sign on, and at
// which level the heads answer, stay what the connection opened with.
TEST_F(ServerTest, AReloadReachesOpenConnectionsAtTheirNextQueryAndKeepsTheirUsersRule) {
    startWith(configJson(std::string(kTwoUsers) + R"(, "signOnFailureDelayMilliseconds": 1)"));
    auto signOn = [](RawClient& client, const char* user, const char* password) {
        const auto answer =
            client.exchange(Layout::extended, 2, 206,
                            passwordBody(Layout::extended, user, wrapped(password)), user);
        return answer ? int(answer->status) : -1;
    };
    RawClient alice(port());
    ASSERT_EQ(signOn(alice, "alice", "secret-alice"), 0);
    RawClient waiting(port());  // open, not signed on yet
    ASSERT_TRUE(waiting.exchange(Layout::legacy, 18, 206, {}, ""));

    // alice removed, bob's password changed, every answer and the level new.
    server_->reload(server::parseConfig(R"({"protocolLevel": 140, "signOnLevel": 140,
        "wrappingKeyPhrase": "DemoPhrase.42", "signOnFailureDelayMilliseconds": 1,
        "users": [{"name": "bob", "password": "new-bob"}],
        "environment": {"firstByte": 9, "number": 25},
        "webServerInfo": {"infoByte": 2, "infoNumber": 9443},
        "hostDefinitions": ["DEFAULT", "batch-east"],
        "hostInfo": [{"text1": "tyo-app01", "stateBits": 2, "group": "batch-east"},
                     {"text1": "sgp-db09", "stateBits": 1}]})"));

    // alice stays signed on; her next queries answer from the reload, in
    // heads of the level she signed on at.
    const std::vector<ResponseView> hosts = [&] {
        EXPECT_TRUE(alice.send(request(Layout::extended, 11, "alice", 206)));
        return alice.pages(Layout::extended);
    }();
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0].status, 0);
    EXPECT_EQ(hosts[0].serverLevel, 206);
    ASSERT_EQ(hosts[0].body.size(), 2 * 640u);
    const struct {
        const char* text1;
        uint8_t state;
    } records[] = {{"tyo-app01", 2}, {"sgp-db09", 1}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(records[i].text1);
        Bytes text(132, 0);
        putText(text, 0, 132, records[i].text1);
        EXPECT_EQ(Bytes(hosts[0].body.begin() + i * 640, hosts[0].body.begin() + i * 640 + 132),
                  text);
        EXPECT_EQ(hosts[0].body[i * 640 + 424], records[i].state);
    }
    ASSERT_TRUE(alice.send(request(Layout::extended, 15, "alice", 206, nameBody("BATCH-EAST"))));
    const std::vector<ResponseView> group = alice.pages(Layout::extended);
    ASSERT_EQ(group.size(), 1u);
    EXPECT_EQ(group[0].body.size(), 640u);
    ASSERT_TRUE(alice.send(request(Layout::extended, 14, "alice", 206)));
    const std::vector<ResponseView> definitions = alice.pages(Layout::extended);
    ASSERT_EQ(definitions.size(), 1u);
    ASSERT_EQ(definitions[0].body.size(), 2 * 128u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&definitions[0].body[128])), "batch-east");
    const auto environment = alice.exchange(Layout::extended, 12, 206);
    ASSERT_TRUE(environment);
    EXPECT_EQ(environment->status, 0);
    EXPECT_EQ(environment->serverLevel, 206);
    ASSERT_EQ(environment->body.size(), 47u);
    EXPECT_EQ(environment->body[0], 9);
    EXPECT_EQ(get16(environment->body, 1), 25);
    const auto web = alice.exchange(Layout::extended, 17, 206);
    ASSERT_TRUE(web);
    EXPECT_EQ(web->body, (Bytes{2, 0, 0, 0x24, 0xE3}));

    // A sign-on checks the users of the configuration its connection opened
    // with: the connection open before the reload, the old password; a new
    // one, the new users.
    EXPECT_EQ(signOn(waiting, "bob", "secret-bob"), 0);
    const auto waitingEnvironment = waiting.exchange(Layout::extended, 12, 206, {}, "bob");
    ASSERT_TRUE(waitingEnvironment);
    EXPECT_EQ(waitingEnvironment->body.at(0), 9);
    const struct {
        const char* user;
        const char* password;
        int status;
    } fresh[] = {{"alice", "secret-alice", 11}, {"bob", "secret-bob", 11}, {"bob", "new-bob", 0}};
    for (const auto& c : fresh) {
        SCOPED_TRACE(std::string(c.user) + " " + c.password);
        RawClient client(port());
        EXPECT_EQ(signOn(client, c.user, c.password), c.status);
    }
    RawClient probe(port());
    const auto level = probe.exchange(Layout::legacy, 18, 206, {}, "");
    ASSERT_TRUE(level);
    EXPECT_EQ(level->body, (Bytes{0, 140}));
}

TEST_F(ServerTest, IntegratedSignOnAnswersHeadOnlyWithoutSigningOn) {
    startWith(configJson(R"(, "requireSignOn": true)"));
    for (auto [layout, level] :
         {std::pair{Layout::legacy, kLevelLegacy}, std::pair{Layout::extended, kLevelExtended}}) {
        RawClient client(port());
        Bytes body(128, 0);
        // The wait time in seconds stands in the first two bytes of the body.
        put16(body, 0, 60);
        const auto answer = client.exchange(layout, 1, level, body);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 0);
        EXPECT_EQ(answer->messageLength, 256);
        EXPECT_EQ(answer->serverLevel, 150);
        // Status 0 above is only the go-ahead for the exchange that would follow. No completion is
        // set here, so nobody is signed on and queries are refused with 20.
        const auto environment = client.exchange(layout, 12, level);
        ASSERT_TRUE(environment);
        EXPECT_EQ(environment->status, 20);
        // The connection is still in step after the first exchange, and a wait of 29 seconds is
        // refused as a bad request.
        put16(body, 0, 29);
        const auto tooShort = client.exchange(layout, 1, level, body);
        ASSERT_TRUE(tooShort);
        EXPECT_EQ(tooShort->status, 2);
    }
}

// A completion that takes a 4-byte token from the stream: "good" signs "carol"
// on, anything else fails.
class TokenCompletion : public server::IntegratedSignOnCompletion {
  public:
    // Gets the stream right after the answer head has gone out and reads the token from it
    // directly. The name it returns becomes the user of the session; nothing returned means that
    // the sign-on failed.
    std::optional<std::string> complete(server::ConnectionStream& stream,
                                        const server::IntegratedSignOnRequest& request) override {
        waitTime = request.waitTimeSeconds;
        uint8_t token[4];
        if (!stream.readExact(token, 4, std::chrono::seconds(5))) return std::nullopt;
        if (std::string(reinterpret_cast<char*>(token), 4) != "good") return std::nullopt;
        return std::string("carol");
    }
    // Written while the server handles the connection and read by the test's own thread, hence
    // atomic.
    std::atomic<int> waitTime{0};
};

TEST_F(ServerTest, IntegratedSignOnHandsTheConnectionToTheCompletion) {
    auto completion = std::make_shared<TokenCompletion>();
    ServerConfig config = server::parseConfig(configJson(R"(, "requireSignOn": true)"));
    server_ = std::make_unique<ReferenceServer>([](const std::string&) {});
    // The completion is set before the start, so that the first connection already finds it.
    server_->setIntegratedCompletion(completion);
    ASSERT_TRUE(server_->start(config, "127.0.0.1", 0));
    Bytes body(128, 0);
    put16(body, 0, 90);
    for (auto [token, signedOn] : {std::pair{"good", true}, std::pair{"bad!", false}}) {
        SCOPED_TRACE(token);
        RawClient client(port());
        // The head names no user: who signs on is decided by the completion.
        const auto answer = client.exchange(Layout::extended, 1, 206, body, "");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 0);
        // Four bytes without the terminating zero. One byte more would stay in the stream and
        // shift the head of the next request.
        ASSERT_TRUE(client.send(Bytes(token, token + 4)));
        if (signedOn) {
            // "carol" is not in the configured list, so the name returned by the completion is
            // enough for the session.
            const auto environment = client.exchange(Layout::extended, 12, 206, {}, "carol");
            ASSERT_TRUE(environment);
            EXPECT_EQ(environment->status, 0);
            // The session is carol's: a head naming anyone else is refused.
            const auto other = client.exchange(Layout::extended, 12, 206, {}, "alice");
            ASSERT_TRUE(other);
            EXPECT_EQ(other->status, 20);
        } else {
            // Once the token is rejected, the server ends the connection rather than waiting for
            // another request.
            EXPECT_TRUE(client.closedByServer());
        }
    }
    EXPECT_EQ(completion->waitTime.load(), 90);
}

TEST_F(ServerTest, MalformedRequestsAreRefusedAndTheServerGoesOn) {
    startWith(configJson());
    // Changes only the announced length; the bytes sent stay as they are.
    auto withLength = [](Bytes message, Layout layout, uint16_t length) {
        put16(message, headOffsets(layout).messageLength, length);
        return message;
    };
    Bytes unterminated = request(Layout::legacy, 12, "", 120);
    // Fills the start of the head with letters so that the user name has no zero byte to end it.
    for (size_t i = 0; i < 24; ++i) unterminated[i] = 'A';
    Bytes unknownWithBody = request(Layout::legacy, 7, "alice", 120, Bytes(44, 9));
    // The last field tells whether the server still knows where the next request begins. A wrong
    // command or body with a believable length can be skipped; a length of 200, less than the head
    // itself, or of 5000 and more leaves no such point, so the connection is closed after the
    // answer.
    const struct {
        const char* what;
        Bytes message;
        Layout layout;
        uint16_t status;
        bool staysOpen;
    } cases[] = {
        {"unknown command", request(Layout::legacy, 7, "alice", 120), Layout::legacy, 5, true},
        {"unknown command with a body", unknownWithBody, Layout::legacy, 5, true},
        {"extended unknown", request(Layout::extended, 0, "alice", 206), Layout::extended, 5, true},
        {"body where none belongs", request(Layout::extended, 12, "alice", 206, Bytes(44, 1)),
         Layout::extended, 2, true},
        {"short sign-on body", request(Layout::extended, 2, "alice", 206, Bytes(100, 1)),
         Layout::extended, 2, true},
        {"probe in the extended layout", request(Layout::extended, 18, "alice", 206),
         Layout::extended, 2, true},
        {"unterminated user name", unterminated, Layout::legacy, 2, true},
        {"length below the head",
         withLength(request(Layout::legacy, 12, "a", 120), Layout::legacy, 200), Layout::legacy, 2,
         false},
        {"length beyond any body",
         withLength(request(Layout::legacy, 12, "a", 120), Layout::legacy, 5000), Layout::legacy, 2,
         false},
        {"unknown command, length beyond any body",
         withLength(request(Layout::legacy, 7, "a", 120), Layout::legacy, 9000), Layout::legacy, 5,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client(port());
        ASSERT_TRUE(client.send(c.message));
        const auto answer = client.response(c.layout);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->messageLength, 256);
        if (c.staysOpen) {
            // Works only if the server has consumed the refused request in full: 44 bytes of body
            // left behind would be taken for the start of this head.
            const auto probe = client.exchange(Layout::legacy, 18, 206);
            ASSERT_TRUE(probe);
            EXPECT_EQ(probe->status, 0);
        } else {
            EXPECT_TRUE(client.closedByServer());
        }
        // A second connection shows that one client's bad input leaves the server able to serve
        // others.
        RawClient other(port());
        const auto probe = other.exchange(Layout::legacy, 18, 206);
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->status, 0);
    }
}

TEST_F(ServerTest, TruncatedBodyIsRefusedAndTheConnectionClosed) {
    startWith(configJson());
    RawClient client(port());
    Bytes message = request(Layout::extended, 2, "alice", 206, Bytes(256, 0));
    // The head still announces 512 bytes while 356 are sent.
    message.resize(256 + 100);
    ASSERT_TRUE(client.send(message));
    // Needed for an answer: while the sending side is open, the server would wait for the missing
    // 156 bytes.
    client.shutdownWrite();
    const auto answer = client.response(Layout::extended);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 2);
    EXPECT_TRUE(client.closedByServer());
}

TEST_F(ServerTest, TwoClientsAreServedAtOnce) {
    startWith(configJson());
    RawClient slow(port());
    RawClient quick(port());
    const Bytes message = request(Layout::extended, 12, "alice", 206);
    // The slow client's head is half sent; the quick one is answered meanwhile.
    ASSERT_TRUE(slow.send(Bytes(message.begin(), message.begin() + 100)));
    // Would run into the receive limit if the server waited for the rest of the first head before
    // turning to this client.
    const auto quickAnswer = quick.exchange(Layout::extended, 12, 206);
    ASSERT_TRUE(quickAnswer);
    EXPECT_EQ(quickAnswer->status, 0);
    ASSERT_TRUE(slow.send(Bytes(message.begin() + 100, message.end())));
    const auto slowAnswer = slow.response(Layout::extended);
    ASSERT_TRUE(slowAnswer);
    EXPECT_EQ(slowAnswer->body, quickAnswer->body);
}

TEST_F(ServerTest, IdleConnectionsAndConnectionsBeyondTheBoundAreClosed) {
    startWith(configJson(R"(, "idleTimeoutSeconds": 1, "maxConnections": 2)"));
    RawClient first(port());
    RawClient second(port());
    for (RawClient* client : {&first, &second}) {
        // An answered probe proves that the server has taken the connection in. Without it the
        // third client might be counted before the second.
        const auto probe = client->exchange(Layout::legacy, 18, 206);
        ASSERT_TRUE(probe);
    }
    RawClient third(port());
    EXPECT_TRUE(third.closedByServer());
    // Both held connections go quiet and are closed after the idle second.
    EXPECT_TRUE(first.closedByServer());
    EXPECT_TRUE(second.closedByServer());
    // Succeeds only if the idle connections have given their places back.
    RawClient fourth(port());
    const auto probe = fourth.exchange(Layout::legacy, 18, 206);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->status, 0);
}

// Counts the lines that contain the part; a line holding it twice counts once.
size_t countLines(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
        return line.find(part) != std::string::npos;
    }));
}

TEST_F(ServerTest, ANewConnectionMustCompleteItsFirstRequestWithinTheDeadline) {
    startWith(configJson(R"(, "firstRequestTimeoutSeconds": 1, "idleTimeoutSeconds": 120)"));
    const Bytes probe = request(Layout::legacy, 18, "alice", 206);
    // Bytes that trickle in do not count as a request: even 255 of the 256 leave the deadline
    // running.
    const struct {
        const char* what;
        size_t sent;  // bytes of a probe sent before going quiet
    } cases[] = {{"silent", 0}, {"one byte", 1}, {"half a head", 128}, {"a head less a byte", 255}};
    std::vector<std::unique_ptr<RawClient>> quiet;
    for (const auto& c : cases) {
        quiet.push_back(std::make_unique<RawClient>(port()));
        ASSERT_TRUE(quiet.back()->send(Bytes(probe.begin(), probe.begin() + c.sent)));
    }
    // A client that asked once is under the idle limit only.
    RawClient served(port());
    ASSERT_TRUE(served.exchange(Layout::legacy, 18, 206));
    for (size_t i = 0; i < quiet.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_TRUE(quiet[i]->closedByServer());
    }
    // The quiet connections have been closed by now, so more than the one-second deadline has
    // passed, and the client that finished its first request in time is still served.
    const auto again = served.exchange(Layout::legacy, 18, 206);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 0);
    EXPECT_EQ(countLines(log(), "no complete request within 1 s"), quiet.size());
}

TEST_F(ServerTest, SilentConnectionsHoldTheSlotsOnlyUntilTheirDeadline) {
    startWith(configJson(R"(, "firstRequestTimeoutSeconds": 1, "maxConnections": 3)"));
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 3; ++i) silent.push_back(std::make_unique<RawClient>(port()));
    // Refused while they hold every slot; one line for the first refusal, the
    // rest summed up, not a line each.
    for (int i = 0; i < 10; ++i) {
        RawClient refused(port());
        // Waiting for each close before the next connection makes the ten refusals happen one
        // after another, while the three slots are still held.
        EXPECT_TRUE(refused.closedByServer());
    }
    for (auto& client : silent) EXPECT_TRUE(client->closedByServer());
    RawClient real(port());
    const auto probe = real.exchange(Layout::legacy, 18, 206);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->status, 0);
    // The log is read after the stop, by when the summary of the later refusals has to be there:
    // ten refusals are one line of their own plus nine summed up.
    server_->stop();
    const std::vector<std::string> lines = log();
    EXPECT_EQ(countLines(lines, "refused: 3 connections open"), 1u);
    EXPECT_EQ(countLines(lines, "refused 9 more connections: 9 at capacity"), 1u);
}

TEST_F(ServerTest, ConnectionsPerAddressAreBounded) {
    startWith(configJson(R"(, "maxConnectionsPerAddress": 2)"));
    RawClient first(port(), "127.0.0.1");
    RawClient second(port(), "127.0.0.1");
    ASSERT_TRUE(first.exchange(Layout::legacy, 18, 206));
    ASSERT_TRUE(second.exchange(Layout::legacy, 18, 206));
    // The two earlier exchanges make sure that both connections are already counted for this
    // address.
    RawClient third(port(), "127.0.0.1");
    EXPECT_TRUE(third.closedByServer());
    RawClient elsewhere(port(), "127.0.0.2");
    const auto probe = elsewhere.exchange(Layout::legacy, 18, 206);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->status, 0);
    EXPECT_EQ(countLines(log(), "connections open from its address"), 1u);
}

// 32767 long records: some 21 MB, far more than the sockets buffer between
// the server and a client that stops reading.
std::string largeListConfig(const std::string& extra) {
    // Each record has nothing but a name, yet it is sent at its full size of 640 bytes in the
    // extended layout, so a modest configuration makes a very long answer.
    std::string hosts = "[";
    for (int i = 0; i < 32767; ++i) {
        hosts += (i ? ",{\"text1\": \"h" : "{\"text1\": \"h") + std::to_string(i) + "\"}";
    }
    hosts += "]";
    return R"({"requireSignOn": false, "hostInfo": )" + hosts + extra + "}";
}

TEST_F(ServerTest, AClientThatStopsReadingIsCutOffAfterTheIdleLimitAndLoggedAsCut) {
    startWith(largeListConfig(R"(, "idleTimeoutSeconds": 1)"));
    // The small receive buffer fills quickly, so the server soon finds it cannot write any
    // further.
    RawClient stalled(port(), nullptr, 4096);
    ASSERT_TRUE(stalled.send(request(Layout::extended, 11, "alice", 206)));
    // The loop keeps serving others meanwhile.
    RawClient other(port());
    const auto probe = other.exchange(Layout::legacy, 18, 206);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->status, 0);
    // Nothing is read until the server has given up on the stalled client.
    for (int i = 0; i < 200 && countLines(log(), "answer cut") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // What the sockets held arrives, then the stream ends before the last response.
    bool ended = false;
    // Ends at the first response that does not arrive complete. A last page among them would mean
    // that the list had been delivered after all.
    while (const std::optional<ResponseView> page = stalled.response(Layout::extended)) {
        if (page->moreFollows == 0) ended = true;
    }
    EXPECT_FALSE(ended);
    EXPECT_EQ(countLines(log(), "answer cut: CMD_HOST_INFO sent"), 1u);
    EXPECT_EQ(countLines(log(), "no progress writing for 1 s"), 2u);  // the cut and the close
}

TEST_F(ServerTest, ASlowButSteadyReaderGetsTheWholeListPastTheIdleLimit) {
    startWith(largeListConfig(R"(, "idleTimeoutSeconds": 1)"));
    RawClient slow(port());
    ASSERT_TRUE(slow.send(request(Layout::extended, 11, "alice", 206)));
    const auto started = std::chrono::steady_clock::now();
    // 5461 responses of six records and a last one of one, taken 64 KiB at a
    // time with a pause after each: about 5 MB/s, so that the server writes
    // for seconds, past what the sockets buffer.
    const size_t total = 5461 * (256 + 6 * 640) + 256 + 1 * 640;
    // Everything but the last response is dropped, 5461 times 4096 bytes. In pieces of at most 64
    // KiB that takes at least 342 reads, so the pauses alone last over four seconds, while no
    // single one comes near the idle second.
    ASSERT_TRUE(slow.drain(total - 256 - 640, 65536, std::chrono::milliseconds(12)));
    // Parsing this response also proves the total: one byte too many or too few before it would
    // garble its head.
    const auto last = slow.response(Layout::extended);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->moreFollows, 0);
    // 32767 records are 5461 pages of six and one record left over.
    EXPECT_EQ(last->body.size(), 640u);
    // Longer in all than the idle limit, so a deadline from the start would
    // have cut it.
    EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    EXPECT_EQ(countLines(log(), "answer cut"), 0u);
}

// A list being sent when the reload comes is finished whole from the
// configuration it started with, however the reload changed the list.
TEST_F(ServerTest, AListBeingSentWhenAReloadComesIsFinishedFromTheListItStartedWith) {
    startWith(largeListConfig(""));
    RawClient slow(port(), nullptr, 4096);
    ASSERT_TRUE(slow.send(request(Layout::extended, 11, "alice", 206)));
    const std::optional<ResponseView> first = slow.response(Layout::extended);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->moreFollows, 1);
    server_->reload(server::parseConfig(R"({"requireSignOn": false,
                                            "hostInfo": [{"text1": "only"}]})"));
    size_t records = first->body.size() / 640;
    std::string last;
    for (;;) {
        const std::optional<ResponseView> page = slow.response(Layout::extended);
        ASSERT_TRUE(page) << "the list ended after " << records << " records";
        records += page->body.size() / 640;
        if (page->moreFollows == 0) {
            ASSERT_FALSE(page->body.empty());
            last = reinterpret_cast<const char*>(&page->body[page->body.size() - 640]);
            break;
        }
    }
    EXPECT_EQ(records, 32767u);
    EXPECT_EQ(last, "h32766");
    // The next one is the reload's.
    ASSERT_TRUE(slow.send(request(Layout::extended, 11, "alice", 206)));
    const std::vector<ResponseView> next = slow.pages(Layout::extended);
    ASSERT_EQ(next.size(), 1u);
    ASSERT_EQ(next[0].body.size(), 640u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(next[0].body.data())), "only");
}

TEST_F(ServerTest, AQuietIntegratedSignOnHoldsNoLongerThanAnyIdleConnection) {
    const std::string json = configJson(R"(, "idleTimeoutSeconds": 1)");
    server_ = std::make_unique<ReferenceServer>([](const std::string&) {});
    // The completion is built from a parse of the same JSON the server gets, so the two agree on
    // users and limits.
    server_->setIntegratedCompletion(
        std::make_shared<server::TestPluginCompletion>(server::parseConfig(json)));
    std::string error;
    ASSERT_TRUE(server_->start(server::parseConfig(json), "127.0.0.1", 0, &error)) << error;
    RawClient client(port());
    Bytes body(128, 0);
    put16(body, 0, 3600);  // the longest wait a client may name
    const auto answer = client.exchange(Layout::extended, 1, kLevelExtended, body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 0);
    // No token follows: the server gives up after the idle second, not the hour.
    EXPECT_TRUE(client.closedByServer());
}

TEST_F(ServerTest, StopEndsOpenConnections) {
    startWith(configJson());
    RawClient client(port());
    // The exchange makes sure the connection is being served when the stop comes, and not still
    // waiting to be accepted.
    ASSERT_TRUE(client.exchange(Layout::legacy, 18, 206));
    server_->stop();
    EXPECT_TRUE(client.closedByServer());
}

// The framing decisions, from bytes alone: what arrives is a request, a
// refusal (and whether the stream is still in step after it), or not enough.
TEST(ServerClassify, EveryPrefixOfTheInputIsClassified) {
    using Kind = server::Classified::Kind;
    auto withLength = [](Bytes message, Layout layout, uint16_t length) {
        put16(message, headOffsets(layout).messageLength, length);
        return message;
    };
    // The three messages cover a bare head, a head with the body it needs, and a command the
    // server does not know, with 44 bytes behind it.
    const Bytes environment = request(Layout::extended, 12, "alice", 206);
    const Bytes signOn = request(Layout::extended, 2, "alice", 206, Bytes(256, 0));
    const Bytes unknown = request(Layout::legacy, 7, "alice", 120, Bytes(44, 9));
    const struct {
        const char* what;
        Bytes input;
        Kind kind;
        // For incomplete input this is the total length needed before another look makes sense;
        // for the other kinds it is how many bytes are used up. A sign-on head alone asks for 512,
        // its head and body together.
        size_t neededOrConsumed;
        uint16_t status;
        // True in the cases whose announced length cannot be right. 4353 is one more than the 4352
        // bytes of a head with a full body of 4096. In these cases the whole input is used up, as
        // no next request can be found in it.
        bool lost;
    } cases[] = {
        {"nothing", {}, Kind::incomplete, 256, 0, false},
        {"a head less a byte", Bytes(environment.begin(), environment.end() - 1), Kind::incomplete,
         256, 0, false},
        {"a head without its body", Bytes(signOn.begin(), signOn.begin() + 256), Kind::incomplete,
         512, 0, false},
        {"a request", environment, Kind::request, 256, 0, false},
        {"a request and the next", concat({environment, environment}), Kind::request, 256, 0,
         false},
        {"a sign-on", signOn, Kind::request, 512, 0, false},
        {"a body where none belongs", request(Layout::extended, 12, "alice", 206, Bytes(44, 1)),
         Kind::refusal, 300, 2, false},
        {"length below a head", withLength(environment, Layout::extended, 200), Kind::refusal, 256,
         2, true},
        {"length beyond any body", withLength(environment, Layout::extended, 4353), Kind::refusal,
         256, 2, true},
        {"unknown command, its head", Bytes(unknown.begin(), unknown.begin() + 256),
         Kind::incomplete, 300, 0, false},
        {"unknown command, whole", unknown, Kind::refusal, 300, 5, false},
        {"unknown command, endless", withLength(unknown, Layout::legacy, 9000), Kind::refusal, 300,
         5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const server::Classified item = server::classify(c.input.data(), c.input.size());
        // The kind is checked first and ends the test when wrong, because it decides which of the
        // other members are compared.
        ASSERT_EQ(item.kind, c.kind);
        if (c.kind == Kind::incomplete) {
            EXPECT_EQ(item.needed, c.neededOrConsumed);
            continue;
        }
        EXPECT_EQ(item.consumed, c.neededOrConsumed);
        EXPECT_EQ(item.status, c.status);
        EXPECT_EQ(item.streamLost, c.lost);
    }
    // Input that stops short: a refusal is owed once a whole head has come.
    const Bytes cutSignOn(signOn.begin(), signOn.begin() + 356);
    const auto cut = server::classifyCut(cutSignOn.data(), cutSignOn.size());
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->status, 2);
    EXPECT_EQ(cut->why, "truncated body: 100 of 256 bytes");
    // Less than a head earns no answer, and a complete request is not cut, so both give nothing.
    EXPECT_FALSE(server::classifyCut(signOn.data(), 255));
    EXPECT_FALSE(server::classifyCut(signOn.data(), signOn.size()));
}

// The console offers host definition names for a group: in the sample each
// group is one of them, so that what it offers finds the sample's hosts.
TEST(ServerConfig, TheSamplesGroupsAreItsHostDefinitionNames) {
    const ServerConfig sample = server::loadConfigFile(TVBASE_SAMPLE_CONFIG);
    const std::set<std::string> names(sample.hostDefinitions.begin(), sample.hostDefinitions.end());
    std::set<std::string> groups;
    for (const server::HostInfoConfig& host : sample.hostInfo) {
        if (host.group.empty()) continue;
        groups.insert(host.group);
        EXPECT_EQ(names.count(host.group), 1u) << host.text1 << " is in group " << host.group;
    }
    EXPECT_GE(groups.size(), 2u);
}

TEST(ServerConfig, BadFilesAreRefusedNamingTheField) {
    const struct {
        const char* json;
        const char* field;
    } cases[] = {
        {R"({"protocolLevl": 206})", "protocolLevl"},
        {R"({"protocolLevel": -1})", "protocolLevel"},
        {R"({"protocolLevel": 40000})", "protocolLevel"},
        {R"({"wrappingKeyPhrase": "short"})", "wrappingKeyPhrase"},
        {R"({"wrappingKeyPhrase": "DemoPhrase!42"})", "wrappingKeyPhrase"},
        {R"({"users": [{"name": "a"}]})", "password"},
        {R"({"users": [{"name": "a", "password": "x"}, {"name": "a", "password": "y"}]})", "name"},
        {R"({"hostInfo": [{"text1": "h", "ipv4": "10.0.0.256"}]})", "ipv4"},
        {R"({"hostInfo": [{"text1": "h", "ipv6": "2001:db8::g"}]})", "ipv6"},
        {R"({"hostInfo": [{"text1": "h", "block1": "00"}]})", "block1"},
        {R"({"hostInfo": [{"text1": "h", "values": [1,2,3,4,5,6,7,8,9,10,11]}]})", "values"},
        {R"({"environment": {"number": 65536}})", "number"},
        {R"({"maxConnections": 0})", "maxConnections"},
        {R"({"idleTimeoutSeconds": 0})", "idleTimeoutSeconds"},
        {R"({"maxSignOnFailures": 0})", "maxSignOnFailures"},
        {R"({"signOnFailureDelayMilliseconds": 9000, "signOnFailureDelayMaxMilliseconds": 8999})",
         "signOnFailureDelayMaxMilliseconds"},
        {"{not json", "JSON"},
        {R"({"protocolLevel": 120, "protocolLevel": 206})", "\"protocolLevel\" appears twice"},
        {R"({"environment": {"number": 1, "number": 2}})",
         "environment: key \"number\" appears twice"},
        {R"({"users": [{"name": "a", "password": "x", "name": "b"}]})", "users: key \"name\""},
        // The testers' fault settings are checked like every other key.
        {R"({"faults": {"statusOverrides": {"CMD_NOTHING": 10}}})", "CMD_NOTHING"},
        {R"({"faults": {"statusOverrides": {"CMD_ENVIRONMENT": 0}}})", "CMD_ENVIRONMENT"},
        {R"({"faults": {"malformedAnswer": {"command": "CMD_ENVIRONMENT", "kind": "odd"}}})",
         "kind"},
        {R"({"faults": {"malformedAnswer": {"command": "CMD_ENVIRONMENT", "kind": "endlessList"}}})",
         "command"},
        {R"({"faults": {"answerDelay": 5}})", "answerDelay"},
        {R"({"trustedRelayAddresses": ["10.0.0.1", "10.0.0.256"]})", "trustedRelayAddresses[1]"},
        {R"({"trustedRelayAddresses": "10.0.0.1"})", "trustedRelayAddresses"},
        {R"({"signOnFailuresPerSecond": 0})", "signOnFailuresPerSecond"},
        {R"({"signOnGraceSeconds": 0})", "signOnGraceSeconds"},
        {R"({"signOnCheckThreads": 257})", "signOnCheckThreads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            server::parseConfig(c.json);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
        }
    }
    std::string longName(128, 'n');
    EXPECT_THROW(server::parseConfig(R"({"hostDefinitions": [")" + longName + "\"]}"),
                 std::runtime_error);
    EXPECT_NO_THROW(server::parseConfig(R"({"hostDefinitions": [")" + longName.substr(1) + "\"]}"));
}

// Each default the manual gives is what a configuration of "{}" yields: the
// sample sets most keys itself, so a changed default would go unseen there.
TEST(ServerConfig, AnEmptyObjectYieldsEveryDefaultTheManualGives) {
    const ServerConfig c = server::parseConfig("{}");
    const std::map<std::string, uint64_t> values = {
        {"protocolLevel", c.protocolLevel},
        {"probeStatus", c.probeStatus},
        {"idleTimeoutSeconds", c.idleTimeoutSeconds},
        {"firstRequestTimeoutSeconds", c.firstRequestTimeoutSeconds},
        {"maxConnections", c.maxConnections},
        {"maxConnectionsPerAddress", c.maxConnectionsPerAddress},
        {"signOnFailureDelayMilliseconds", c.signOnFailureDelayMilliseconds},
        {"signOnFailureDelayMaxMilliseconds", c.signOnFailureDelayMaxMilliseconds},
        {"maxSignOnFailures", c.maxSignOnFailures},
        {"signOnAddressDelayMaxMilliseconds", c.signOnAddressDelayMaxMilliseconds},
        {"acceptPauseMilliseconds", c.acceptPauseMilliseconds},
        {"unauthenticatedStart", c.unauthenticatedStart},
        {"unauthenticatedDropPercent", c.unauthenticatedDropPercent},
        {"maxUnauthenticated", c.maxUnauthenticated},
        {"penaltyNoRequestSeconds", c.penaltyNoRequestSeconds},
        {"penaltyMinSeconds", c.penaltyMinSeconds},
        {"penaltyMaxSeconds", c.penaltyMaxSeconds},
        {"integratedSignOnThreads", c.integratedSignOnThreads},
        {"signOnFailuresPerSecond", c.signOnFailuresPerSecond},
        {"signOnFailureBurst", c.signOnFailureBurst},
        {"signOnCheckThreads", c.signOnCheckThreads},
        {"signOnGraceSeconds", c.signOnGraceSeconds},
        {"signOnGracePressureSeconds", c.signOnGracePressureSeconds},
    };
    std::ifstream in(TVBASE_SERVER_CONFIG_MANUAL);
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t from = page.find(".SH \"TOP-LEVEL KEYS\"");
    ASSERT_NE(from, std::string::npos);
    const std::string top = page.substr(from, page.find("\n.SH ", from + 1) - from);
    // ".TP", ".B key", then "number, A to B, default N..." for every numeric key.
    const std::regex entry(R"(\.TP\n\.B (\w+)\nnumber, [^\n]*default (\d+))");
    std::set<std::string> documented;
    for (auto it = std::sregex_iterator(top.begin(), top.end(), entry);
         it != std::sregex_iterator(); ++it) {
        const std::string key = (*it)[1];
        documented.insert(key);
        const auto value = values.find(key);
        if (value == values.end()) {
            ADD_FAILURE() << key << ": documented with a default the test does not read";
            continue;
        }
        EXPECT_EQ(std::to_string(value->second), (*it)[2].str()) << key;
    }
    for (const auto& [key, value] : values) EXPECT_TRUE(documented.count(key)) << key;
    // The defaults that are no plain number.
    EXPECT_EQ(c.signOnLevel, c.protocolLevel);
    EXPECT_TRUE(c.requireSignOn);
    EXPECT_TRUE(c.wrappingKeyPhrase.empty());
    EXPECT_TRUE(c.users.empty());
    EXPECT_TRUE(c.trustedRelayAddresses.empty());
    EXPECT_TRUE(c.faults.statusOverrides.empty());
}

// Relays are matched in the form the server prints peers in, an IPv4 one
// also as a dual-stack listener sees it.
TEST(ServerConfig, TrustedRelaysAreKeptInThePeersForm) {
    const ServerConfig c =
        server::parseConfig(R"({"trustedRelayAddresses": ["192.0.2.7", "2001:DB8:0:0::1"]})");
    EXPECT_EQ(c.trustedRelayAddresses,
              (std::vector<std::string>{"192.0.2.7", "::ffff:192.0.2.7", "2001:db8::1"}));
}

// The edges of the ranges load: a delay equal to its maximum, one failure.
TEST(ServerConfig, BoundaryValuesLoad) {
    // 9000 against 9000 is the counterpart of the refused pair 9000 and 8999 above: the maximum
    // may equal the first delay but not lie below it.
    const ServerConfig config = server::parseConfig(
        R"({"signOnFailureDelayMilliseconds": 9000, "signOnFailureDelayMaxMilliseconds": 9000,
            "maxSignOnFailures": 1})");
    EXPECT_EQ(config.signOnFailureDelayMilliseconds, 9000u);
    EXPECT_EQ(config.signOnFailureDelayMaxMilliseconds, 9000u);
    EXPECT_EQ(config.maxSignOnFailures, 1u);
}

TEST(ServerConfig, EveryProblemOfAFileIsReportedAtOnce) {
    try {
        server::parseConfig(R"({"protocolLevl": 1, "maxConnections": 0,
            "users": [{"name": "a"}, {"name": "b", "password": "x", "colour": 1}],
            "hostDefinitions": ["ok", 7], "hostInfo": [{"text2": "no text1"}],
            "environment": {"number": 1, "number": 2}})");
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        const std::string all = e.what();
        // Entries of a list are named by their position counting from 0, so the second user is
        // users[1].
        for (const char* part : {"protocolLevl", "maxConnections", "users[0].password",
                                 "users[1]: unknown key \"colour\"", "hostDefinitions[1]",
                                 "hostInfo[0].text1", "\"number\" appears twice"}) {
            EXPECT_NE(all.find(part), std::string::npos) << part << " in\n" << all;
        }
        // Seven problems on a line each are parted by six line breaks. Another number would mean a
        // problem reported twice, or one that appeared only as a result of another.
        EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 6) << all;
    }
}

TEST(ServerConfig, PasswordHashesMustBeUsableAndStandAlone) {
    // Made afresh by the function the server's own users rely on, so the accepted case does not
    // depend on a hash written into the test.
    const std::string hash = server::hashPassword("demo-bob-2");
    ASSERT_EQ(hash.rfind("$y$", 0), 0u) << hash;
    // The check that the parser's answers below should agree with: a hash just made has to be
    // usable.
    EXPECT_TRUE(server::isUsableHash(hash));
    const struct {
        std::string user;
        bool accepted;
    } cases[] = {
        {R"({"name": "a", "passwordHash": ")" + hash + "\"}", true},
        {R"({"name": "a", "passwordHash": "$6$abcdefgh$"})", false},  // SHA-512 without its hash
        {R"({"name": "a", "passwordHash": "plain-text"})", false},
        {R"({"name": "a", "passwordHash": ""})", false},
        {R"({"name": "a", "password": "x", "passwordHash": ")" + hash + "\"}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        const std::string json = R"({"users": [)" + c.user + "]}";
        if (c.accepted) {
            // The hash is kept exactly as written in the file.
            EXPECT_EQ(server::parseConfig(json).users.at(0).passwordHash, hash);
        } else {
            // Among the refused entries is one that has both a password and a valid hash: a user
            // may have only one of the two.
            EXPECT_THROW(server::parseConfig(json), std::runtime_error);
        }
    }
}

// A scratch configuration file of a given mode, removed also on failure.
class ConfigFile {
  public:
    // The mode is set after writing, since the umask would limit the one given at creation. The
    // process number in the path keeps test programs running side by side apart; cases with the
    // same mode reuse a path, which works because each file is removed before the next is made.
    ConfigFile(const std::string& json, mode_t mode)
        : path_(::testing::TempDir() + "tvbase_config_" + std::to_string(::getpid()) + "_" +
                std::to_string(mode) + ".json") {
        FILE* file = std::fopen(path_.c_str(), "w");
        if (file != nullptr) {
            std::fputs(json.c_str(), file);
            std::fclose(file);
        }
        ::chmod(path_.c_str(), mode);
    }
    ~ConfigFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

TEST(ServerConfig, FileModesAreRefusedOrWarnedAbout) {
    const std::string withSecrets =
        R"({"wrappingKeyPhrase": "DemoPhrase.42", "users": [{"name": "a", "password": "x"}]})";
    const std::string hashedOnly =
        R"({"users": [{"name": "a", "passwordHash": ")" + server::hashPassword("x") + "\"}]}";
    const struct {
        const char* what;
        const std::string& json;
        mode_t mode;
        bool refused;
        std::vector<std::string> warnings;  // a part of each warning, in order
        bool shipped = false;               // in the directory of the tools' own data
    } cases[] = {
        {"others may write", withSecrets, 0666, true, {}},
        {"others may write, no secrets", hashedOnly, 0646, true, {}},
        {"as git checks it out", withSecrets, 0644, false, {"chmod 600"}},
        {"group may write", withSecrets, 0660, false, {"chmod g-w"}},
        {"group may read", withSecrets, 0640, false, {}},
        {"owner only", withSecrets, 0600, false, {}},
        {"readable, but nothing secret", hashedOnly, 0644, false, {}},
        {"no users", R"({"protocolLevel": 206})", 0600, false, {"no users"}},
        // The sample as the package installs it is not the operator's to chmod.
        {"shipped", withSecrets, 0644, false, {"install -m 600 "}, true},
        {"shipped, group may write",
         withSecrets,
         0664,
         false,
         {"serve that", "install -m 600 "},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ConfigFile file(c.json, c.mode);
        if (c.refused) {
            try {
                server::loadConfigFile(file.path());
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find("chmod o-w"), std::string::npos) << e.what();
            }
            continue;
        }
        const ServerConfig config = server::loadConfigFile(file.path());
        const std::string shippedData =
            c.shipped ? file.path().substr(0, file.path().rfind('/')) : "/nonexistent-data";
        const std::vector<std::string> warnings =
            server::configWarnings(file.path(), config, shippedData);
        ASSERT_EQ(warnings.size(), c.warnings.size());
        for (size_t i = 0; i < warnings.size(); ++i) {
            EXPECT_NE(warnings[i].find(c.warnings[i]), std::string::npos) << warnings[i];
            if (c.shipped) {
                EXPECT_EQ(warnings[i].find("chmod"), std::string::npos) << warnings[i];
            }
        }
    }
}

TEST(ServerConfig, LoopbackAddressesAreTold) {
    const struct {
        const char* address;
        bool loopback;
    } cases[] = {{"127.0.0.1", true},        {"127.255.0.9", true}, {"::1", true},
                 {"::ffff:127.0.0.1", true}, {"0.0.0.0", false},    {"::", false},
                 {"10.0.0.1", false},        {"128.0.0.1", false},  {"not an address", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(server::isLoopbackAddress(c.address), c.loopback) << c.address;
    }
}

std::string sourceRoot() {
    const std::string file = __FILE__;
    // Keeps what precedes the last "tests/native/", with its slash, so "/src/tests/native/x.cpp"
    // gives "/src/" and a relative path can be appended directly.
    return file.substr(0, file.rfind("tests/native/"));
}

TEST(ServerConfig, SampleConfigurationLoads) {
    const ServerConfig config =
        server::loadConfigFile(sourceRoot() + "tools/server/sample-config.json");
    // More than 32 names and more than 8 records, so that both lists need a second page when
    // served from the sample.
    EXPECT_GT(config.hostDefinitions.size(), 32u);
    EXPECT_EQ(config.hostDefinitions.front(), "DEFAULT");
    EXPECT_GT(config.hostInfo.size(), 8u);
    EXPECT_TRUE(server::isValidKeyPhrase(config.wrappingKeyPhrase));
}

// Through the library: the connect export probes the server, the probe export
// reads its level unnormalised.
TEST_F(ServerTest, LibraryConnectsAndNormalisesTheLevel) {
    // The level the connect call settles on, next to the raw one the probe reports: 140 becomes
    // 130, while 120 stays. A refused probe does not fail the connect, which falls back to 126;
    // the -1 marks that the probe itself must fail.
    const struct {
        const char* extra;
        int16_t connected;
        int16_t probed;
    } cases[] = {
        {R"(, "protocolLevel": 140)", 130, 140},
        {R"(, "protocolLevel": 120)", 120, 120},
        {R"(, "probeStatus": 5)", 126, -1},
    };
    const ScratchDirectory scratch;
    const std::string servicesPath = scratch.file("services");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        startWith(configJson(c.extra));
        FILE* services = std::fopen(servicesPath.c_str(), "w");
        ASSERT_NE(services, nullptr);
        // The connect call takes no port. The library finds it in the file named by the
        // environment variable, so the file has to be rewritten for each server's new port before
        // connecting.
        std::fprintf(services, "ZOVIV %u/tcp\n", port());
        std::fclose(services);
        ASSERT_EQ(::setenv("TVBASE_SERVICES_FILE", servicesPath.c_str(), 1), 0);

        // Starts at a value that cannot pass for success, so the check for 0 below proves that the
        // call has set it.
        int32_t result = -99;
        tvbase_socket socket = 0;
        HostConnectInfo info{};
        ASSERT_EQ(tvbase_ConnectHost("127.0.0.1", "alice", &result, &socket, &info), 1) << result;
        EXPECT_EQ(result, 0);
        EXPECT_EQ(info.protocolLevel, c.connected);
        EXPECT_EQ(info.address.ipv4Octet[0], 127);
        EXPECT_EQ(info.address.ipv4Octet[3], 1);
        int16_t level = 206;
        int32_t probeResult = 0;
        const int32_t probed = tvbase_GetServerInfoWithoutAttest(socket, &level, &probeResult);
        if (c.probed >= 0) {
            EXPECT_EQ(probed, 1);
            EXPECT_EQ(level, c.probed);
        } else {
            EXPECT_EQ(probed, 0);
            // The server's refusal status 5 reaches the caller as 3000 + 5.
            EXPECT_EQ(probeResult, 3005);
        }
        EXPECT_EQ(tvbase_DestroyConnect(socket, 0, &result), 1);
        server_->stop();
    }
    ::unsetenv("TVBASE_SERVICES_FILE");
}

}  // namespace
}  // namespace tvbase::test

#endif  // TVBASE_HAVE_SERVER_LIB
