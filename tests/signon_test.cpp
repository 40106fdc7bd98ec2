// The three sign-on exports against the test peer: the request bytes of both
// password layouts and of the integrated preparation, the stand-in plug-in, the
// completion into SignOnResult, and the process-wide values after every path.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

#include <cstring>
#include <string>

#include "connection/result_codes.h"
#include "connection/user_name.h"
#include "process_state.h"
#include "serverside/password_unwrap.h"
#include "signon/signon.h"
#include "support/profile_file.h"
#include "support/test_peer.h"
#include "support/wire_bytes.h"
#include "tvbase.h"

namespace tvbase {
namespace {

using test::Bytes;
using test::Layout;
using test::TestPeer;

using SignOnExport = int32_t(TVBASE_CALL*)(tvbase_socket, const char*, const char*, const char*,
                                           int16_t, int16_t*, int32_t*, SignOnResult*);

// SetUp puts this phrase into the environment for the exports, and unwrapped() uses the same one,
// so a password comes back only if both sides derive from it alike.
constexpr const char* kKeyPhrase = "Kv7!mQ2#pL9zX";  // 13 characters, tests only
// Placed in the result code before each call. It equals none of the codes expected here, so
// finding it afterwards shows that the export did not write the code.
constexpr int32_t kUntouched = 12345;

// ---- Bytes the server side writes, from the layouts' tables ----------------------

// Extended SignOnAnswer: name at 0 (33 bytes), extraName at 65 (65), attribute at 130.
Bytes extendedAnswer(const std::string& name, const std::string& extra, uint8_t attribute) {
    // Starts as 256 zero bytes, so a copied text shorter than its field is terminated by what is
    // already there. The lengths are not checked; callers pass texts that fit.
    Bytes a(256, 0);
    std::memcpy(a.data(), name.data(), name.size());
    std::memcpy(a.data() + 65, extra.data(), extra.size());
    a[130] = attribute;
    return a;
}

// Legacy SignOnAnswer: name at 0 (21 bytes), extraName at 21 (65), attribute at 86.
Bytes legacyAnswer(const std::string& name, const std::string& extra, uint8_t attribute) {
    // Also 256 bytes, although the last legacy field ends at 86; a test can place bytes behind it
    // to see that they are ignored.
    Bytes a(256, 0);
    std::memcpy(a.data(), name.data(), name.size());
    std::memcpy(a.data() + 21, extra.data(), extra.size());
    a[86] = attribute;
    return a;
}

// The stand-in plug-in's answer: a legacy head whose status is its result, then
// the answer for 0 and 2.
Bytes pluginReply(uint16_t status, const Bytes& answer) {
    // Any other status is sent as a head alone with length 256, and the answer passed in is
    // dropped. For 0 and 2 the length is 512, the head and 256 bytes of answer.
    if (status != 0 && status != 2) return test::responseHead(Layout::legacy, 256, 0, status);
    return test::concat({test::responseHead(Layout::legacy, 512, 0, status), answer});
}

// Reads a fixed-width field up to its first zero or its full width, so a field without a
// terminator comes back whole. at() throws past the end, which fails the test when a body is too
// short.
std::string text(const Bytes& b, size_t at, size_t width) {
    std::string t;
    for (size_t i = at; i < at + width && b.at(i) != 0; ++i) t += char(b[i]);
    return t;
}

// Checks the half-open range from..to, so allZero(body, 222, 256) covers 222 through 255, and an
// empty range counts as zero.
bool allZero(const Bytes& b, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        if (b.at(i) != 0) return false;
    }
    return true;
}

// ---- Calls -------------------------------------------------------------------------

struct Call {
    int32_t returned;
    int32_t code;
    // Goes in as the caller's level and, once an exchange has succeeded, holds the server's: 126
    // in and 120 out in the legacy answer test.
    int16_t level;
    SignOnResult result;
};

// A 50-byte password area, or none.
struct PasswordArea {
    // Copies at most the size of the area. A shorter password is followed by zeros, one of 50
    // characters fills the area and leaves no terminator, and a null password leaves pointer null
    // so that the export receives none.
    explicit PasswordArea(const char* password) {
        if (password != nullptr) {
            std::memset(area, 0, sizeof area);
            std::memcpy(area, password, std::min<size_t>(std::strlen(password), sizeof area));
            pointer = area;
        }
    }
    char area[TVBASE_PASSWORD_AREA_SIZE];
    // Points into this same object, so a copy would still refer to the original's area. The object
    // has to outlive the call that uses it.
    const char* pointer = nullptr;
};

// Runs one export against a scripted peer: presets the outputs, starts the peer, connects, calls,
// closes, and then collects the peer's verdict. The peer's script must be complete before this is
// called, and peer.requests() is read after it returns.
Call callOn(TestPeer& peer, SignOnExport fn, const char* extraName, const char* userName,
            const char* password, int16_t kind, int16_t level) {
    Call c{};
    c.code = kUntouched;
    c.level = level;
    // A pattern other than zero, so bytes the export leaves alone can be told from bytes it
    // clears.
    std::memset(&c.result, 0xCC, sizeof c.result);
    const PasswordArea area(password);
    peer.start();
    const uint32_t socket = test::connectLoopback(peer.port());
    EXPECT_NE(socket, 0xFFFFFFFFu);
    c.returned = fn(socket, extraName, userName, area.pointer, kind, &c.level, &c.code, &c.result);
    // The client's end is closed before the peer is asked to finish, so a peer still waiting for
    // bytes sees the connection end.
    test::closeClient(socket);
    EXPECT_TRUE(peer.finish()) << peer.failure();
    // The flags belong to the process, not to the call, so a value left behind would reach the
    // next sign-on. Checking here covers the successful and the failing paths alike.
    const signon::SignOnFlags flags = signon::currentFlags();
    EXPECT_EQ(flags.webClientFlag, 0);
    EXPECT_EQ(flags.webSignOnMode, 0);
    EXPECT_EQ(flags.multiServerFlag, 0);
    return c;
}

// The cast makes the comparison unsigned: a level of -32768 becomes 32768 and counts as extended.
// The border lies between 129, legacy, and 130, extended.
Layout layoutOf(int level) {
    return static_cast<uint16_t>(level) >= 130 ? Layout::extended : Layout::legacy;
}

// Gives each test a key phrase and a profile with a wait time of 120. Tests that need another
// state change it after SetUp.
class SignOn : public ::testing::Test {
  protected:
    void SetUp() override {
        test::setEnvironment("TVBASE_WRAPPING_KEY_PHRASE", kKeyPhrase);
        // The 120 is what integrated tests find in their requests unless they write a profile of
        // their own; it differs from the default of 60, so a profile that was not read shows.
        profile_.write("[ZAVIRUD]\nSSPIWaitTime=120\n");
    }
    void TearDown() override {
        test::setEnvironment("TVBASE_WRAPPING_KEY_PHRASE", nullptr);
        // The tests that set userNameStandIn() or pluginFileStandIn() do not put them back
        // themselves, so undoing that between tests rests on this step.
        resetProcessState();
    }
    test::DefaultProfile profile_;
};

// Compares passwords by undoing the wrap, so tests do not depend on the wrapped text itself. A
// failed unwrap is reported with that text and the test goes on.
std::string unwrapped(const std::string& wrapped) {
    std::string password;
    EXPECT_TRUE(serverside::unwrapPassword(kKeyPhrase, wrapped.c_str(), &password)) << wrapped;
    return password;
}

// ---- Password sign-on: the request -----------------------------------------------

struct PasswordCase {
    const char* name;
    SignOnExport fn;
    // Either of the two low bits selects the password path, and 2 also asks for the option. On the
    // web export 0x80 gives mode 1 and 0x100 gives mode 2, with mode 2 winning when both are set.
    int16_t kind;
    int16_t level;
    // The option is 0x02, web mode 1 is 0x04 and web mode 2 is 0x08. Kind 0x183 on the web export
    // therefore gives 0x02 + 0x08 = 0x0A, while 0x7F03 on the plain export gives 0x02 although its
    // 0x100 bit is set.
    uint8_t signOnFlags;  // extended byte 219
    uint8_t webClient;    // extended 220, legacy 176
    uint8_t multiServer;  // extended 221
};

TEST_F(SignOn, PasswordRequestInBothLayouts) {
    const PasswordCase cases[] = {
        {"plain", tvbase_AttestCheck, 1, 206, 0x00, 0, 0},
        {"option", tvbase_AttestCheck, 2, 206, 0x02, 0, 0},
        {"option with other bits", tvbase_AttestCheck, 0x7F03, 130, 0x02, 0, 0},
        {"option below 130 is not sent", tvbase_AttestCheck, 2, 129, 0, 0, 0},
        {"multi-server", tvbase_AttestCheck_MltSvm, 1, 206, 0x00, 0, 1},
        {"multi-server with option", tvbase_AttestCheck_MltSvm, 3, 150, 0x02, 0, 1},
        {"multi-server below 130", tvbase_AttestCheck_MltSvm, 1, 110, 0, 0, 0},
        {"web, no mode", tvbase_webgui_AttestCheck, 1, 206, 0x00, 1, 0},
        {"web mode 1", tvbase_webgui_AttestCheck, 0x81, 206, 0x04, 1, 0},
        {"web mode 2", tvbase_webgui_AttestCheck, 0x101, 206, 0x08, 1, 0},
        {"web, both bits give mode 2", tvbase_webgui_AttestCheck, 0x183, 206, 0x0A, 1, 0},
        {"web below 130 sends only the web flag", tvbase_webgui_AttestCheck, 0x182, 129, 0, 1, 0},
    };
    for (const PasswordCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Layout layout = layoutOf(c.level);
        const bool extended = layout == Layout::extended;
        TestPeer peer;
        // The extended answer serves both layouts here, because this test looks at the request and
        // not at the result fields.
        peer.readRequest(layout).write(
            test::response(layout, extendedAnswer("anna", "x", 7), 0, c.level));
        const Call call = callOn(peer, c.fn, "second", "anna", "s3cret pw", c.kind, c.level);
        EXPECT_EQ(call.returned, 1);
        // A successful password sign-on leaves the caller's code as it was; it is not set to 0.
        EXPECT_EQ(call.code, kUntouched);
        const auto requests = peer.requests();
        ASSERT_EQ(requests.size(), 1u);
        const test::RequestView head = test::readRequest(requests[0], layout);
        EXPECT_EQ(head.userName, "anna");
        // 256 bytes of head and 256 of body, the same in both layouts.
        EXPECT_EQ(head.messageLength, 512);
        EXPECT_EQ(head.commandCode, 2);
        EXPECT_EQ(head.protocolLevel, static_cast<uint16_t>(c.level));
        EXPECT_EQ(head.serverLevel, extended ? 1 : 0);
        const Bytes& body = head.body;
        ASSERT_EQ(body.size(), 256u);
        // The password field ends where the flag bytes begin: 130 + 89 = 219 in the extended
        // layout and 86 + 90 = 176 in the legacy one. These numbers are written out, not taken
        // from the library's own structures, so a shifted field fails.
        const size_t extraAt = extended ? 65 : 21;
        const size_t passwordAt = extended ? 130 : 86;
        const size_t passwordField = extended ? 89 : 90;
        EXPECT_EQ(text(body, 0, extraAt), "anna");
        // "anna" takes four bytes, and the rest of its field must be cleared so that no leftover
        // memory is sent.
        EXPECT_TRUE(allZero(body, 4, extraAt));
        EXPECT_EQ(text(body, extraAt, 65), "second");
        EXPECT_TRUE(allZero(body, extraAt + 6, passwordAt));
        const std::string wrapped = text(body, passwordAt, passwordField);
        EXPECT_EQ(unwrapped(wrapped), "s3cret pw");
        // The wrapped text's length is taken from the request, and everything behind it in the
        // field must be zero.
        EXPECT_TRUE(allZero(body, passwordAt + wrapped.size(), passwordAt + passwordField));
        if (extended) {
            EXPECT_EQ(body[219], c.signOnFlags);
            EXPECT_EQ(body[220], c.webClient);
            EXPECT_EQ(body[221], c.multiServer);
            EXPECT_TRUE(allZero(body, 222, 256));
        } else {
            // The legacy body has a place for the web flag alone. The zero check after it proves
            // that the option, the web mode and the multi-server flag are not sent below 130.
            EXPECT_EQ(body[176], c.webClient);
            EXPECT_TRUE(allZero(body, 177, 256));
        }
    }
}

TEST_F(SignOn, NullUserNameSendsAnEmptyNameWithoutAskingThePlatform) {
    // Static, so the lambda can count without a capture; a lambda with captures would not convert
    // to a plain function pointer.
    static int asked = 0;
    userNameStandIn() = [](char*, uint32_t*) {
        ++asked;
        return false;
    };
    for (int16_t level : {int16_t{206}, int16_t{120}}) {
        const Layout layout = layoutOf(level);
        TestPeer peer;
        peer.readRequest(layout).write(test::response(layout, legacyAnswer("", "", 0), 0, level));
        const Call call = callOn(peer, tvbase_AttestCheck, nullptr, nullptr, "pw", 1, level);
        EXPECT_EQ(call.returned, 1);
        const test::RequestView head = test::readRequest(peer.requests().at(0), layout);
        EXPECT_EQ(head.userName, "");
        EXPECT_EQ(head.body.at(0), 0);
    }
    // On the password path a missing name stays empty. The integrated path differs: there a null
    // or empty name is replaced by the process user.
    EXPECT_EQ(asked, 0);
}

TEST_F(SignOn, EmptyOrNoPasswordSendsAnEmptyWrappedPasswordEvenWithoutAKeyPhrase) {
    // Without a phrase any wrap would fail; an empty password needs none.
    test::setEnvironment("TVBASE_WRAPPING_KEY_PHRASE", nullptr);
    // The cast gives both list elements the type const char*; a bare nullptr beside "" would leave
    // the list's type undeducible.
    for (const char* password : {static_cast<const char*>(nullptr), ""}) {
        for (int16_t level : {int16_t{206}, int16_t{129}}) {
            const Layout layout = layoutOf(level);
            TestPeer peer;
            peer.readRequest(layout).write(
                test::response(layout, extendedAnswer("u", "", 0), 0, level));
            const Call call = callOn(peer, tvbase_AttestCheck, "e", "u", password, 1, level);
            EXPECT_EQ(call.returned, 1);
            const Bytes body = test::readRequest(peer.requests().at(0), layout).body;
            const size_t at = layout == Layout::extended ? 130 : 86;
            // An empty password must give an empty field, not the wrapped form of an empty text.
            EXPECT_TRUE(allZero(body, at, at + 89));
        }
    }
}

TEST_F(SignOn, PasswordThatCannotBeWrappedFailsWith3011BeforeSending) {
    test::setEnvironment("TVBASE_WRAPPING_KEY_PHRASE", nullptr);
    TestPeer peer;  // expects nothing
    // The web export with a mode is used on purpose: it fails before sending, and callOn still
    // requires its process-wide flags to be back at 0.
    const Call call = callOn(peer, tvbase_webgui_AttestCheck, "e", "u", "pw", 0x101, 206);
    EXPECT_EQ(call.returned, 0);
    EXPECT_EQ(call.code, rc::kSignOnRefused);
    EXPECT_EQ(call.level, 206);
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(SignOn, FiftyCharacterPasswordAreaWithoutTerminator) {
    // Fills the password area exactly, so the export has to stop at the area's size and cannot
    // rely on a terminator.
    const std::string password(50, 'p');
    TestPeer peer;
    peer.readRequest(Layout::extended)
        .write(test::response(Layout::extended, extendedAnswer("u", "", 0), 0, 206));
    const Call call = callOn(peer, tvbase_AttestCheck, "", "u", password.c_str(), 1, 206);
    EXPECT_EQ(call.returned, 1);
    const Bytes body = test::readRequest(peer.requests().at(0), Layout::extended).body;
    // All 50 characters must return, which also shows that their wrapped form fits the 89-byte
    // field.
    EXPECT_EQ(unwrapped(text(body, 130, 89)), password);
}

// ---- Texts that do not fit their fields --------------------------------------------

TEST_F(SignOn, TextsThatDoNotFitAreRefusedBeforeAnythingIsSent) {
    // The lengths sit on each side of a limit. A legacy name field of 21 bytes holds 20 characters
    // and a terminator; the extended layout takes 64. The second text may have 64 characters in
    // both layouts. A text that is too long is refused with its own code, not cut.
    const struct {
        int16_t level;
        size_t nameLength, extraLength;
        int32_t code;  // 0: fits and signs on
    } cases[] = {
        {129, 20, 64, 0},
        {129, 21, 0, rc::kUserNameTooLong},
        {129, 0, 65, rc::kArgumentTooLong},
        {206, 64, 64, 0},
        {206, 65, 0, rc::kUserNameTooLong},
        {206, 0, 65, rc::kArgumentTooLong},
        {206, 200, 0, rc::kUserNameTooLong},
        {206, 10, 300, rc::kArgumentTooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.level << " " << c.nameLength << " " << c.extraLength);
        const std::string name(c.nameLength, 'n');
        const std::string extra(c.extraLength, 'e');
        const Layout layout = layoutOf(c.level);
        TestPeer peer;
        // A refused case leaves the peer without a script, so any byte sent would be unexpected.
        if (c.code == 0) {
            peer.readRequest(layout).write(
                test::response(layout, extendedAnswer("n", "e", 1), 0, c.level));
        }
        const Call call =
            callOn(peer, tvbase_AttestCheck, extra.c_str(), name.c_str(), "pw", 1, c.level);
        if (c.code == 0) {
            EXPECT_EQ(call.returned, 1);
            const Bytes body = test::readRequest(peer.requests().at(0), layout).body;
            const size_t extraAt = layout == Layout::extended ? 65 : 21;
            EXPECT_EQ(text(body, 0, extraAt), name);
            EXPECT_EQ(text(body, extraAt, 65), extra);
        } else {
            EXPECT_EQ(call.returned, 0);
            EXPECT_EQ(call.code, c.code);
            EXPECT_TRUE(peer.requests().empty());
        }
    }
}

// ---- Completion --------------------------------------------------------------------

TEST_F(SignOn, LegacyAnswerIsMovedToTheExtendedPlaces) {
    TestPeer peer;
    // The second text has to move from offset 21 to 65 and the attribute from 86 to 130; the
    // legacy and the extended result share one structure.
    Bytes answer = legacyAnswer("legacyname", "legacyextra", 0x5A);
    answer[120] = 0x77;  // not part of a legacy answer
    peer.readRequest(Layout::legacy).write(test::response(Layout::legacy, answer, 0, 120));
    const Call call = callOn(peer, tvbase_AttestCheck, "e", "u", "pw", 1, 126);
    ASSERT_EQ(call.returned, 1);
    EXPECT_EQ(call.level, 120);
    const auto* r = reinterpret_cast<const uint8_t*>(&call.result);
    EXPECT_STREQ(call.result.userName, "legacyname");
    // "legacyname" is 10 characters, and the rest of the 33-byte field must be cleared over the
    // 0xCC preset.
    for (int i = 10; i < 33; ++i) EXPECT_EQ(r[i], 0) << i;
    for (int i = 33; i < 65; ++i) EXPECT_EQ(r[i], 0xCC) << i;  // the caller's bytes
    EXPECT_STREQ(call.result.extraName, "legacyextra");
    for (int i = 65 + 11; i < 130; ++i) EXPECT_EQ(r[i], 0) << i;
    EXPECT_EQ(call.result.signOnAttribute, 0x5A);
    EXPECT_EQ(call.result.extendedLayout, 0);
}

TEST_F(SignOn, ExtendedAnswerFieldsAreCopiedAndTheLevelDecidesTheLayoutByte) {
    // The request is extended in all three rounds, and the answer is decoded in the request's
    // layout even when the server returns 129. The returned level then decides extendedLayout by
    // itself.
    for (uint16_t returned : {uint16_t{129}, uint16_t{130}, uint16_t{0x8000}}) {
        TestPeer peer;
        Bytes answer(256, 0);
        // Texts that fill their fields to the last byte, and bytes between.
        for (int i = 0; i < 33; ++i) answer[i] = 'a';
        for (int i = 33; i < 65; ++i) answer[i] = 0xEE;
        for (int i = 65; i < 130; ++i) answer[i] = 'b';
        answer[130] = 0x81;
        for (int i = 131; i < 256; ++i) answer[i] = 0xEE;
        peer.readRequest(Layout::extended)
            .write(test::response(Layout::extended, answer, 0, returned));
        const Call call = callOn(peer, tvbase_AttestCheck, "e", "u", "pw", 1, 206);
        ASSERT_EQ(call.returned, 1);
        EXPECT_EQ(call.level, static_cast<int16_t>(returned));
        const auto* r = reinterpret_cast<const uint8_t*>(&call.result);
        // The answer fills all 33 bytes with 'a', yet the result holds 32: the last byte gives way
        // to the terminator. The 65-byte field below likewise yields 64.
        EXPECT_EQ(std::string(call.result.userName), std::string(32, 'a'));
        // The answer carries 0xEE between the two texts; finding 0xCC shows that the fields are
        // copied one by one and the gap is left to the caller.
        for (int i = 33; i < 65; ++i) EXPECT_EQ(r[i], 0xCC) << i;
        EXPECT_EQ(std::string(call.result.extraName), std::string(64, 'b'));
        EXPECT_EQ(call.result.signOnAttribute, 0x81);
        // Levels compare unsigned: 0x8000 is an extended level.
        EXPECT_EQ(call.result.extendedLayout, returned >= 130 ? 1 : 0) << returned;
    }
}

TEST_F(SignOn, OldServerLimitsApplyAfterTheExchangeBelowLevel110) {
    // Below 110 a name may have 20 characters and a password 16, so 21 or 17 is refused after the
    // server has already agreed. From 110 on the same lengths pass. 0xFFFF passes as well because
    // levels compare unsigned, while 0 counts as old.
    const struct {
        uint16_t returned;
        size_t nameLength, passwordLength;
        int32_t returnedValue;
    } cases[] = {
        {109, 21, 1, 0},  {109, 1, 17, 0}, {109, 20, 16, 1},
        {110, 21, 17, 1}, {0, 21, 1, 0},   {0xFFFF, 21, 17, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.returned << " " << c.nameLength << " " << c.passwordLength);
        const std::string name(c.nameLength, 'n');
        const std::string password(c.passwordLength, 'p');
        TestPeer peer;
        peer.readRequest(Layout::extended)
            .write(test::response(Layout::extended, extendedAnswer("srv", "x", 3), 0, c.returned));
        const Call call =
            callOn(peer, tvbase_AttestCheck, "e", name.c_str(), password.c_str(), 1, 206);
        EXPECT_EQ(call.returned, c.returnedValue);
        EXPECT_EQ(call.code, c.returnedValue ? kUntouched : rc::kSignOnRefused);
        // Written before the limits are checked.
        EXPECT_EQ(call.level, static_cast<int16_t>(c.returned));
        // The result is filled even in the refused cases, so a caller must go by the returned
        // value and not by the presence of a name.
        EXPECT_STREQ(call.result.userName, "srv");
        EXPECT_EQ(call.result.signOnAttribute, 3);
    }
}

// ---- Exchange failures -------------------------------------------------------------

TEST_F(SignOn, FailedPasswordExchangesReportTheirCodeAndWriteNothingElse) {
    // The peer sends heads without bodies, so the length errors must come from the head's own
    // field: 100 is shorter than the 256-byte head, 256 means no body, and 256 + 4097 announces a
    // body that is too long. Status 11 becomes 3011, while status 6 is passed on as 6.
    const struct {
        const char* name;
        Bytes reply;  // empty: the peer closes
        int32_t code;
    } cases[] = {
        {"status 11", test::responseHead(Layout::extended, 512, 0, 11, 206), 3011},
        {"status 6", test::responseHead(Layout::extended, 256, 0, 6, 206), 6},
        {"no body", test::responseHead(Layout::extended, 256, 0, 0, 206), rc::kMissingBody},
        {"short length", test::responseHead(Layout::extended, 100, 0, 0, 206),
         rc::kBadMessageLength},
        {"body too long", test::responseHead(Layout::extended, 256 + 4097, 0, 0, 206),
         rc::kBodyTooLong},
        {"closed", Bytes{}, rc::kPeerClosed},
    };
    const SignOnExport exports[] = {tvbase_AttestCheck, tvbase_AttestCheck_MltSvm,
                                    tvbase_webgui_AttestCheck};
    for (const auto& c : cases) {
        for (SignOnExport fn : exports) {
            SCOPED_TRACE(c.name);
            TestPeer peer;
            peer.readRequest(Layout::extended);
            if (!c.reply.empty()) peer.write(c.reply);
            // Kind 0x181 keeps its low bit, so all three exports take the password path, and the
            // web export has a mode set that must be cleared after the failure.
            const Call call = callOn(peer, fn, "e", "u", "pw", 0x181, 206);
            EXPECT_EQ(call.returned, 0);
            EXPECT_EQ(call.code, c.code);
            EXPECT_EQ(call.level, 206);
            // The first result byte still holds the preset, so a failed exchange has not begun to
            // write the name.
            EXPECT_EQ(reinterpret_cast<const uint8_t*>(&call.result)[0], 0xCC);
        }
    }
}

TEST_F(SignOn, ShortAnswerBodyReadsAsZeroBeyondItsEnd) {
    TestPeer peer;
    // The body is two bytes long, without a terminator of its own.
    peer.readRequest(Layout::extended)
        .write(test::response(Layout::extended, Bytes{'h', 'i'}, 0, 206));
    const Call call = callOn(peer, tvbase_AttestCheck, "e", "u", "pw", 1, 206);
    EXPECT_EQ(call.returned, 1);
    EXPECT_STREQ(call.result.userName, "hi");
    EXPECT_STREQ(call.result.extraName, "");
    EXPECT_EQ(call.result.signOnAttribute, 0);
}

// The body is read over the bytes of its head: what a short body does not
// reach must read as zero, not as what the head left there.
TEST_F(SignOn, ShortAnswerBodyBehindANonZeroHeadReadsAsZeroBeyondItsEnd) {
    const struct {
        const char* what;
        Bytes body;
        const char* userName;
        const char* extraName;
    } cases[] = {
        {"two bytes", Bytes{'h', 'i'}, "hi", ""},
        {"up into extraName", [] {
             Bytes b(70, 0);
             std::memcpy(b.data(), "anna", 4);
             std::memcpy(b.data() + 65, "sec", 3);
             return b;
         }(),
         "anna", "sec"},
        {"129 bytes, one short of the attribute", [] {
             Bytes b(129, 0);
             std::memcpy(b.data(), "bert", 4);
             std::memcpy(b.data() + 65, "extra", 5);
             return b;
         }(),
         "bert", "extra"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The length counts head and body, so a two-byte body announces 258.
        Bytes head =
            test::responseHead(Layout::extended, static_cast<uint16_t>(256 + c.body.size()), 0, 0, 206);
        for (size_t i = 0; i < head.size(); ++i) {
            // Positions 68 through 77 carry the head's fields and must stay intact for the
            // exchange to succeed. Elsewhere 'Z' makes leftovers visible: a stale byte at 130
            // would read as attribute 0x5A instead of 0.
            if (i < 68 || i >= 78) head[i] = 'Z';  // every byte but the head's fields
        }
        TestPeer peer;
        peer.readRequest(Layout::extended).write(test::concat({head, c.body}));
        const Call call = callOn(peer, tvbase_AttestCheck, "e", "u", "pw", 1, 206);
        EXPECT_EQ(call.returned, 1);
        EXPECT_STREQ(call.result.userName, c.userName);
        EXPECT_STREQ(call.result.extraName, c.extraName);
        EXPECT_EQ(call.result.signOnAttribute, 0);
    }
}

// Socket 1 is not a connection made by the test, so the null checks have to come before any use of
// the socket.
TEST_F(SignOn, MissingOutArgumentsAreRefused) {
    int16_t level = 206;
    int32_t code = kUntouched;
    SignOnResult result{};
    EXPECT_EQ(tvbase_AttestCheck(1, "e", "u", nullptr, 1, nullptr, &code, &result), 0);
    EXPECT_EQ(code, rc::kNullArgument);
    // Reset so that the second call cannot pass on the code written by the first.
    code = kUntouched;
    EXPECT_EQ(tvbase_webgui_AttestCheck(1, "e", "u", nullptr, 1, &level, &code, nullptr), 0);
    EXPECT_EQ(code, rc::kNullArgument);
    // With no place for the code, the returned 0 is the only report.
    EXPECT_EQ(tvbase_AttestCheck_MltSvm(1, "e", "u", nullptr, 1, &level, nullptr, &result), 0);
    EXPECT_EQ(signon::currentFlags().webClientFlag, 0);
    EXPECT_EQ(signon::currentFlags().multiServerFlag, 0);
}

// ---- Integrated sign-on ------------------------------------------------------------

// Plays the preparation request (answered head-only with serverLevel) and the
// plug-in's token (answered with reply).
void scriptIntegrated(TestPeer& peer, Layout layout, uint16_t serverLevel, const Bytes& reply) {
    // The preparation goes out in the caller's layout, but the plug-in's token is legacy whatever
    // that layout is. serverLevel travels in the preparation's head, which makes this the step
    // that settles the level for the answer.
    peer.readRequest(layout)
        .write(test::responseHead(layout, 256, 0, 0, serverLevel))
        .readRequest(Layout::legacy)
        .write(reply);
}

// Checks everything fixed in a preparation request and returns the 16-bit wait time at the start
// of its body. The length is 256 + 128 = 384. The checks are EXPECTs because ASSERT cannot be used
// in a function that returns a value.
uint16_t preparationWaitTime(const Bytes& request, Layout layout) {
    const test::RequestView view = test::readRequest(request, layout);
    EXPECT_EQ(view.commandCode, 1);
    EXPECT_EQ(view.messageLength, 384);
    EXPECT_EQ(view.body.size(), 128u);
    EXPECT_EQ(view.body.at(2), 0);  // no option on this path
    EXPECT_TRUE(allZero(view.body, 3, 128));
    return test::get16(view.body, 0);
}

// The plug-in's request has a body of four bytes, 256 + 4 = 260, with the wait time as 32 bits
// where the preparation has 16.
uint32_t tokenWaitTime(const Bytes& request) {
    const test::RequestView view = test::readRequest(request, Layout::legacy);
    EXPECT_EQ(view.commandCode, 100);
    EXPECT_EQ(view.messageLength, 260);
    return test::get32(view.body, 0);
}

TEST_F(SignOn, WaitTimeIsReadAnewAndHeldTo30Through3600) {
    // The value is cut to 16 bits first and then held to the range. 65566 becomes 30 and 65636
    // becomes 100; limiting first would give 3600 for both. -1 becomes 65535 and so 3600. A
    // missing file or key gives 60, while a written 0 is raised to 30.
    const struct {
        const char* profile;  // null: no file
        uint16_t sent;
    } cases[] = {
        {nullptr, 60},
        {"[ZAVIRUD]\nOther=1\n", 60},
        {"[ZAVIRUD]\nSSPIWaitTime=0\n", 30},
        {"[ZAVIRUD]\nSSPIWaitTime=29\n", 30},
        {"[ZAVIRUD]\nSSPIWaitTime=30\n", 30},
        {"[ZAVIRUD]\nSSPIWaitTime=31\n", 31},
        {"[ZAVIRUD]\nSSPIWaitTime=3600\n", 3600},
        {"[ZAVIRUD]\nSSPIWaitTime=3601\n", 3600},
        {"[ZAVIRUD]\nSSPIWaitTime=5000\n", 3600},
        {"[ZAVIRUD]\nSSPIWaitTime=65566\n", 30},
        {"[ZAVIRUD]\nSSPIWaitTime=65636\n", 100},
        {"[ZAVIRUD]\nSSPIWaitTime=-1\n", 3600},
        {"[ZAVIRUD]\nSSPIWaitTime=0x100\n", 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile ? c.profile : "no file");
        if (c.profile) {
            profile_.write(c.profile);
        } else {
            profile_.remove();
        }
        TestPeer peer;
        scriptIntegrated(peer, Layout::extended, 206, pluginReply(0, extendedAnswer("who", "", 0)));
        const Call call = callOn(peer, tvbase_AttestCheck, "e", "u", nullptr, 0, 206);
        EXPECT_EQ(call.returned, 1);
        const auto requests = peer.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(preparationWaitTime(requests[0], Layout::extended), c.sent);
        // The plug-in must be given the limited value as well, not the raw number from the
        // profile.
        EXPECT_EQ(tokenWaitTime(requests[1]), c.sent);
    }
}

TEST_F(SignOn, IntegratedAnswerInTheLayoutOfTheReturnedLevel) {
    // The answer's layout follows the level returned by the preparation, not the caller's. With
    // 206 sent and 129 returned the answer is read as legacy; with 129 sent and 130 returned it is
    // read as extended. The password path, by contrast, stays with the layout of its request.
    const struct {
        int16_t callerLevel;
        uint16_t returned;
        bool extendedAnswer;
    } cases[] = {{206, 206, true}, {206, 129, false}, {129, 130, true}, {100, 100, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.returned);
        const Layout layout = layoutOf(c.callerLevel);
        TestPeer peer;
        const Bytes answer = c.extendedAnswer ? extendedAnswer("ext user", "ext extra", 9)
                                              : legacyAnswer("old user", "old extra", 8);
        scriptIntegrated(peer, layout, c.returned, pluginReply(0, answer));
        // The second text passed in has no place in the preparation body; the one in the result
        // comes from the answer.
        const Call call =
            callOn(peer, tvbase_AttestCheck, "ignored", "u", nullptr, 0, c.callerLevel);
        ASSERT_EQ(call.returned, 1);
        EXPECT_EQ(call.code, kUntouched);
        EXPECT_EQ(call.level, static_cast<int16_t>(c.returned));
        EXPECT_STREQ(call.result.userName, c.extendedAnswer ? "ext user" : "old user");
        EXPECT_STREQ(call.result.extraName, c.extendedAnswer ? "ext extra" : "old extra");
        EXPECT_EQ(call.result.signOnAttribute, c.extendedAnswer ? 9 : 8);
        EXPECT_EQ(call.result.extendedLayout, c.extendedAnswer ? 1 : 0);
        const test::RequestView head = test::readRequest(peer.requests().at(0), layout);
        EXPECT_EQ(head.userName, "u");
        EXPECT_EQ(head.protocolLevel, static_cast<uint16_t>(c.callerLevel));
    }
}

TEST_F(SignOn, WebExportWithOnlyAModeBitSignsOnIntegrated) {
    // None of these kinds has one of the two low bits, so the password is not used although one is
    // passed. The two requests, preparation and token, prove which path ran.
    for (int16_t kind : {int16_t{0x80}, int16_t{0x100}, int16_t{0x180}}) {
        TestPeer peer;
        scriptIntegrated(peer, Layout::extended, 206, pluginReply(0, extendedAnswer("web", "", 0)));
        const Call call = callOn(peer, tvbase_webgui_AttestCheck, "e", "u", "pw", kind, 206);
        EXPECT_EQ(call.returned, 1) << kind;
        const auto requests = peer.requests();
        ASSERT_EQ(requests.size(), 2u);
        // This helper also requires the rest of the body to be zero, so the web mode bits are not
        // sent here.
        EXPECT_EQ(preparationWaitTime(requests[0], Layout::extended), 120);
    }
}

// Works out independently which name the integrated path should send, so the test passes under
// whatever account runs it.
std::string processUser() {
#ifdef _WIN32
    char name[256];
    DWORD size = sizeof name;
    return GetUserNameA(name, &size) ? std::string(name) : std::string("SSPI");
#else
    const passwd* entry = getpwuid(geteuid());
    // A name needs room for its terminator in a 40-byte buffer, so 39 characters are the most that
    // can be used; a longer or missing one becomes "SSPI".
    return entry != nullptr && std::strlen(entry->pw_name) < 40 ? entry->pw_name : "SSPI";
#endif
}

TEST_F(SignOn, IntegratedWithoutANameSendsTheProcessUser) {
    // Null and empty are treated alike on this path.
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        TestPeer peer;
        scriptIntegrated(peer, Layout::extended, 206, pluginReply(0, extendedAnswer("", "", 0)));
        const Call call = callOn(peer, tvbase_AttestCheck_MltSvm, "e", name, nullptr, 0, 206);
        EXPECT_EQ(call.returned, 1);
        EXPECT_EQ(test::readRequest(peer.requests().at(0), Layout::extended).userName,
                  processUser());
    }
}

// Answers as GetUserNameA would for a user of the given name.
std::string gFakeUser;
uint32_t gOfferedSize;
bool fakeUserName(char* buffer, uint32_t* size) {
    gOfferedSize = *size;
    if (gFakeUser.empty()) return false;
    // The size counts the terminator, so 39 characters need 40 bytes and pass, while 40 characters
    // need 41 and fail. As with the real call, a failure for lack of room reports the size needed.
    if (gFakeUser.size() + 1 > *size) {
        *size = static_cast<uint32_t>(gFakeUser.size() + 1);
        return false;
    }
    std::memcpy(buffer, gFakeUser.c_str(), gFakeUser.size() + 1);
    *size = static_cast<uint32_t>(gFakeUser.size() + 1);
    return true;
}

TEST_F(SignOn, ProcessUserThatCannotBeHadBecomesSSPI) {
    userNameStandIn() = fakeUserName;
    // The fallback covers a name that cannot be fetched, not one that is too long for the request:
    // 40 characters become "SSPI", but 24 characters at level 129 are fetched and then refused.
    const struct {
        std::string user;  // empty: the call fails
        int16_t level;
        std::string sent;
        int32_t code;  // 0: signs on
    } cases[] = {
        {std::string(39, 'w'), 206, std::string(39, 'w'), 0},
        {std::string(40, 'w'), 206, "SSPI", 0},
        {"", 206, "SSPI", 0},
        {"short", 129, "short", 0},
        // The name fits the buffer but not the legacy head.
        {std::string(24, 'w'), 129, "", rc::kUserNameTooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        gFakeUser = c.user;
        gOfferedSize = 0;
        const Layout layout = layoutOf(c.level);
        TestPeer peer;
        // The refused case leaves the peer without a script, because the name is checked before
        // the preparation is sent.
        if (c.code == 0) {
            scriptIntegrated(peer, layout, c.level, pluginReply(0, extendedAnswer("", "", 0)));
        }
        const Call call =
            callOn(peer, tvbase_webgui_AttestCheck, "e", nullptr, nullptr, 0x80, c.level);
        EXPECT_EQ(gOfferedSize, 40u);
        if (c.code == 0) {
            EXPECT_EQ(call.returned, 1);
            EXPECT_EQ(test::readRequest(peer.requests().at(0), layout).userName, c.sent);
        } else {
            EXPECT_EQ(call.returned, 0);
            EXPECT_EQ(call.code, c.code);
            EXPECT_TRUE(peer.requests().empty());
        }
    }
}

TEST_F(SignOn, PluginResults) {
    // The code is the plug-in's result less 2: 1 gives -1, 7 gives 5, and a failed exchange, -1,
    // gives -3. Both 0 and 2 sign on, but 2 writes its 0 to the code while 0 leaves the code
    // alone.
    const struct {
        const char* name;
        Bytes reply;  // empty: the peer closes after the token
        int32_t returned;
        int32_t code;
    } cases[] = {
        {"0 signs on, code untouched", pluginReply(0, extendedAnswer("ok", "", 1)), 1, kUntouched},
        {"2 signs on and writes 0", pluginReply(2, extendedAnswer("ok", "", 1)), 1, 0},
        {"1 gives -1", pluginReply(1, {}), 0, -1},
        {"3 gives 1", pluginReply(3, {}), 0, 1},
        {"7 gives 5", pluginReply(7, {}), 0, 5},
        {"a failed exchange (-1) gives -3", Bytes{}, 0, -3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestPeer peer;
        // Scripted step by step instead of through scriptIntegrated, because an empty reply has to
        // leave out the last write.
        peer.readRequest(Layout::extended)
            .write(test::responseHead(Layout::extended, 256, 0, 0, 150))
            .readRequest(Layout::legacy);
        if (!c.reply.empty()) peer.write(c.reply);
        const Call call = callOn(peer, tvbase_webgui_AttestCheck, "e", "u", nullptr, 0x100, 206);
        EXPECT_EQ(call.returned, c.returned);
        EXPECT_EQ(call.code, c.code);
        if (c.returned) {
            EXPECT_EQ(call.level, 150);
            EXPECT_STREQ(call.result.userName, "ok");
        } else {
            // The preparation had already returned 150, yet the caller keeps 206: the level is
            // handed over only when the plug-in signs on.
            EXPECT_EQ(call.level, 206);
            EXPECT_EQ(reinterpret_cast<const uint8_t*>(&call.result)[0], 0xCC);
        }
    }
}

// The entry point is meant to be __stdcall; a plug-in built __cdecl leaves its
// arguments on the stack, and the sign-on must come through it all the same,
// with the result code and the caller's records where they belong. Each
// convention signs on twice: a stack left 12 bytes off would show on the way
// out of the first call or in the arguments of the second.
TEST_F(SignOn, PluginInEitherCallingConvention) {
    for (const char* file : {"tvsspi.dll", "tvsspi_cdecl.dll"}) {
        SCOPED_TRACE(file);
        signon::pluginFileStandIn() = file;
        // Status 2 comes first because it writes the code; status 0 then has to leave the preset
        // in place.
        for (uint16_t status : {uint16_t{2}, uint16_t{0}}) {
            TestPeer peer;
            scriptIntegrated(peer, Layout::extended, 150,
                             pluginReply(status, extendedAnswer("either", "conv", 3)));
            const Call call = callOn(peer, tvbase_AttestCheck, "e", "u", nullptr, 0, 206);
            EXPECT_EQ(call.returned, 1);
            EXPECT_EQ(call.code, status == 2 ? 0 : kUntouched);
            EXPECT_EQ(call.level, 150);
            EXPECT_STREQ(call.result.userName, "either");
            EXPECT_STREQ(call.result.extraName, "conv");
            EXPECT_EQ(call.result.signOnAttribute, 3);
            const auto requests = peer.requests();
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(tokenWaitTime(requests[1]), 120u);
        }
        {
            // A refusal: the result code is written through the caller's pointer.
            TestPeer peer;
            scriptIntegrated(peer, Layout::extended, 150, pluginReply(9, {}));
            const Call call = callOn(peer, tvbase_AttestCheck, "e", "u", nullptr, 0, 206);
            EXPECT_EQ(call.returned, 0);
            // Status 9 less 2.
            EXPECT_EQ(call.code, 7);
            EXPECT_EQ(call.level, 206);
        }
    }
}

TEST_F(SignOn, MissingPluginOrEntryPointGivesMinus5) {
    // One file stands for a plug-in that cannot be loaded, the other for one without the entry
    // point; both must end in the same code.
    for (const char* file : {"tvsspi_absent.dll", "tvsspi_nofunc.dll"}) {
        SCOPED_TRACE(file);
        signon::pluginFileStandIn() = file;
        TestPeer peer;
        peer.readRequest(Layout::extended)
            .write(test::responseHead(Layout::extended, 256, 0, 0, 206));
        const Call call = callOn(peer, tvbase_AttestCheck_MltSvm, "e", "u", nullptr, 0, 206);
        EXPECT_EQ(call.returned, 0);
        EXPECT_EQ(call.code, rc::kPluginMissing);
        EXPECT_EQ(call.level, 206);
        // The preparation goes out before the plug-in is needed, so the server has seen one
        // request by the time the call fails, and no token follows it.
        EXPECT_EQ(peer.requests().size(), 1u);
    }
}

TEST_F(SignOn, FailedPreparationReportsItsCode) {
    // Errors of the first exchange pass through unchanged and do not get the plug-in's subtraction
    // of 2: status 12 arrives as 3012. A length of 255 is one short of the head alone.
    const struct {
        Bytes reply;
        int32_t code;
    } cases[] = {
        {test::responseHead(Layout::legacy, 256, 0, 12, 120), 3012},
        {test::responseHead(Layout::legacy, 255, 0, 0, 120), rc::kBadMessageLength},
        {Bytes{}, rc::kPeerClosed},
    };
    for (const auto& c : cases) {
        TestPeer peer;
        peer.readRequest(Layout::legacy);
        if (!c.reply.empty()) peer.write(c.reply);
        const Call call = callOn(peer, tvbase_webgui_AttestCheck, "e", "u", nullptr, 0x80, 120);
        EXPECT_EQ(call.returned, 0);
        EXPECT_EQ(call.code, c.code);
        // The head of a failed preparation does not reach the caller's level.
        EXPECT_EQ(call.level, 120);
    }
}

}  // namespace
}  // namespace tvbase
