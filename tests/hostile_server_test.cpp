// What a hostile or broken server can send, played through the seam's send and
// recv so every case is exact and repeatable on both builds: each ends with its
// documented result code, reads nothing it should not, and leaves earlier state
// (a kept list, the caller's records) as it was. Under the sanitizer build a
// leak or an out-of-bounds access fails the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "connection/result_codes.h"
#include "process_state.h"
#include "support/profile_file.h"
#include "support/socket_hooks.h"
#include "support/wire_bytes.h"
#include "tvbase.h"

namespace tvbase {
namespace {

using test::Bytes;
using test::Layout;
using test::ScriptedSocket;

constexpr int16_t kLevel = 206;  // extended heads
constexpr Layout kLayout = Layout::extended;

Bytes names(std::initializer_list<const char*> list) {
    Bytes body;
    for (const char* name : list) {
        Bytes slot(128, 0);
        std::memcpy(slot.data(), name, std::strlen(name));
        body.insert(body.end(), slot.begin(), slot.end());
    }
    return body;
}

Bytes head(uint16_t messageLength, uint16_t more = 0, uint16_t status = 0,
           Layout layout = kLayout) {
    return test::responseHead(layout, messageLength, more, status);
}

Bytes cut(Bytes bytes, size_t keep) {
    bytes.resize(keep);
    return bytes;
}

// One hostile answer and how the call must end.
struct Case {
    std::string name;
    Bytes answer;
    int32_t code;       // 0: the call succeeds
    int sendLimit = 0;  // bytes each send accepts (0: all)
    int recvLimit = 0;  // bytes each recv delivers (0: all)
    size_t unread = 0;  // bytes the call must leave in the stream
};

// The cases every single-body answer meets, built around a good body.
std::vector<Case> singleBodyCases(const Bytes& goodBody, Layout layout = kLayout) {
    const Bytes good = test::response(layout, goodBody);
    const auto head = [layout](uint16_t length, uint16_t more = 0, uint16_t status = 0) {
        return test::responseHead(layout, length, more, status);
    };
    return {
        {"good answer", good, 0},
        {"head cut short", cut(good, 100), rc::kPeerClosed},
        {"body cut short", cut(good, 256 + goodBody.size() / 2), rc::kPeerClosed},
        {"messageLength 0", head(0), rc::kBadMessageLength},
        {"messageLength 255", head(255), rc::kBadMessageLength},
        {"messageLength 4353", test::concat({head(4353), Bytes(4097, 1)}), rc::kBodyTooLong, 0, 0,
         4097},
        {"messageLength 32767", head(32767), rc::kBodyTooLong},
        {"messageLength 0xFFFF", head(0xFFFF), rc::kBadMessageLength},
        {"no body", head(256), rc::kMissingBody},
        {"status with a body", test::concat({head(300, 0, 11), Bytes(44, 7)}), 3011, 0, 0, 44},
        {"one byte per send", good, 0, 1},
        {"one byte per recv", good, 0, 0, 1},
        {"more than announced", test::concat({good, Bytes(100, 9)}), 0, 0, 0, 100},
    };
}

void play(const Case& c, const std::function<int32_t(int32_t*)>& call) {
    ScriptedSocket socket;
    socket.feed(c.answer);
    socket.limitEachSend(c.sendLimit);
    socket.limitEachRecv(c.recvLimit);
    int32_t code = 0;
    const int32_t result = call(&code);
    EXPECT_EQ(result, c.code == 0 ? 1 : 0) << c.name;
    if (c.code != 0) {
        EXPECT_EQ(code, c.code) << c.name;
    }
    EXPECT_EQ(socket.unread(), c.unread) << c.name;
}

TEST(HostileServer, Environment) {
    for (const Case& c : singleBodyCases(Bytes(47, 3))) {
        EnvironmentRecord record;
        std::memset(&record, 0xA5, sizeof record);
        const EnvironmentRecord before = record;
        play(c, [&](int32_t* code) { return tvbase_EnvServer(3, "u", kLevel, code, &record); });
        if (c.code != 0) {
            EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0) << c.name;
        }
    }
}

TEST(HostileServer, WebServerInformation) {
    for (const Case& c : singleBodyCases(Bytes{1, 0, 0, 1, 2})) {
        WebServerInfo info{0xEE, 0xEEEEEEEEu};
        play(c, [&](int32_t* code) { return tvbase_GetWebServerInfo(3, "u", 110, code, &info); });
        if (c.code != 0) {
            EXPECT_EQ(info.infoByte, 0xEE) << c.name;
        }
        if (c.code == 0) {
            EXPECT_EQ(+info.infoNumber, 258u) << c.name;
        }
    }
}

TEST(HostileServer, Probe) {
    // The probe reads the legacy layout whatever the level.
    for (const Case& c : singleBodyCases(Bytes{0, 150}, Layout::legacy)) {
        int16_t level = 206;
        play(c, [&](int32_t* code) { return tvbase_GetServerInfoWithoutAttest(3, &level, code); });
        EXPECT_EQ(level, c.code == 0 ? 150 : 206) << c.name;
    }
}

TEST(HostileServer, PasswordSignOnAnswer) {
    test::setEnvironment("TVBASE_WRAPPING_KEY_PHRASE", "HostilePhrase");
    for (const Case& c : singleBodyCases(Bytes(256, 'a'))) {
        SignOnResult result;
        std::memset(&result, 0xA5, sizeof result);
        const SignOnResult before = result;
        char password[TVBASE_PASSWORD_AREA_SIZE] = "secret";
        int16_t level = kLevel;
        play(c, [&](int32_t* code) {
            return tvbase_AttestCheck(3, "", "u", password, 1, &level, code, &result);
        });
        if (c.code != 0) {
            EXPECT_EQ(std::memcmp(&result, &before, sizeof result), 0) << c.name;
        }
        EXPECT_EQ(result.reserved[0], 0xA5) << c.name;
    }
    test::setEnvironment("TVBASE_WRAPPING_KEY_PHRASE", nullptr);
}

// The list cases: on every failure the list kept from before is still whole.
class HostileList : public ::testing::Test {
  protected:
    void SetUp() override {
        resetProcessState();
        ScriptedSocket socket;
        socket.feed(test::response(kLayout, names({"keep-c", "keep-a", "keep-b"})));
        int32_t code = 0;
        int16_t count = 0;
        ASSERT_EQ(tvbase_GetVBHostDefCount(3, "u", kLevel, &code, &count), 1);
        ASSERT_EQ(count, 3);
    }
    void TearDown() override { resetProcessState(); }

    void expectKeptList() {
        HostDefinitionName slots[3];
        int16_t delivered = 0;
        tvbase_GetVBHostDefData(slots, 3, 0, &delivered);
        ASSERT_EQ(delivered, 3);
        EXPECT_STREQ(slots[0].name, "keep-a");
        EXPECT_STREQ(slots[2].name, "keep-c");
    }
};

TEST_F(HostileList, HostDefinitionCount) {
    const Bytes page = test::response(kLayout, names({"x1", "x2"}), 1);
    Bytes endless;  // ten pages that all say more follows, then the stream ends
    for (int i = 0; i < 10; ++i) endless = test::concat({endless, page});
    Bytes tooMany;  // 1025 full pages: 32800 names
    const Bytes fullPage = test::response(kLayout, Bytes(4096, 'n'), 1);
    for (int i = 0; i < 1025; ++i) tooMany.insert(tooMany.end(), fullPage.begin(), fullPage.end());
    const Bytes good = test::response(kLayout, names({"x1", "x2"}));
    const std::vector<Case> cases = {
        {"head cut short", cut(good, 100), rc::kPeerClosed},
        {"body cut short", cut(good, 300), rc::kPeerClosed},
        {"messageLength 0", head(0), rc::kBadMessageLength},
        {"messageLength 255", head(255), rc::kBadMessageLength},
        {"messageLength 4353", test::concat({head(4353), Bytes(4097, 1)}), rc::kBodyTooLong, 0, 0,
         4097},
        {"messageLength 32767", head(32767), rc::kBodyTooLong},
        {"messageLength 0xFFFF", head(0xFFFF), rc::kBadMessageLength},
        {"moreFollows that never ends", endless, rc::kPeerClosed},
        {"more than 32767 records", tooMany, rc::kTooManyRecords, 0, 0,
         tooMany.size() - 1023 * fullPage.size() - 256},
        {"status with a body", test::concat({page, head(300, 0, 11), Bytes(44, 7)}), 3011, 0, 0,
         44},
    };
    for (const Case& c : cases) {
        int16_t count = -1;
        play(c,
             [&](int32_t* code) { return tvbase_GetVBHostDefCount(3, "u", kLevel, code, &count); });
        EXPECT_EQ(count, -1) << c.name;
        expectKeptList();
        SetUp();  // the check released the list; keep it again for the next case
    }
}

TEST_F(HostileList, HostDefinitionCountThatSucceeds) {
    const Bytes good = test::response(kLayout, names({"x1", "x2"}));
    const std::vector<Case> cases = {
        {"one byte per send", good, 0, 1},
        {"one byte per recv", good, 0, 0, 1},
        {"more than announced", test::concat({good, Bytes(100, 9)}), 0, 0, 0, 100},
        {"a head of 256 bytes ends the list", test::concat({head(256, 1), Bytes(10, 1)}), 0, 0, 0,
         10},
        // Its one byte of body is never waited for: with nothing behind the head the
        // call still ends at once.
        {"a head of 257 bytes ends the list", head(257, 1), 0},
    };
    for (const Case& c : cases) {
        int16_t count = -1;
        play(c,
             [&](int32_t* code) { return tvbase_GetVBHostDefCount(3, "u", kLevel, code, &count); });
        EXPECT_EQ(count, c.name.rfind("a head", 0) == 0 ? 0 : 2) << c.name;
    }
}

TEST_F(HostileList, HostInformationCount) {
    const Bytes record(640, 0);
    const Bytes good = test::response(kLayout, record);
    const std::vector<Case> cases = {
        {"head cut short", cut(good, 100), rc::kPeerClosed},
        {"body cut short", cut(good, 500), rc::kPeerClosed},
        {"messageLength 255", head(255), rc::kBadMessageLength},
        {"messageLength 4353", test::concat({head(4353), Bytes(4097, 1)}), rc::kBodyTooLong, 0, 0,
         4097},
        {"messageLength 0xFFFF", head(0xFFFF), rc::kBadMessageLength},
        {"status with a body", test::concat({head(300, 0, 11), Bytes(44, 7)}), 3011, 0, 0, 44},
    };
    for (const Case& c : cases) {
        int16_t count = -1;
        play(c, [&](int32_t* code) {
            return tvbase_GetVBHostInfCount(3, "u", kLevel, code, &count, nullptr);
        });
        EXPECT_EQ(count, -1) << c.name;
    }
    // The host definition list kept before is untouched by all of it.
    expectKeptList();
}

}  // namespace
}  // namespace tvbase
