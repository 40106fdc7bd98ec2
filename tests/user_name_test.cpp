// The user name a request carries: the caller's text, nothing, or the process
// user with "SSPI" when that cannot be read.
#include "connection/user_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "connection/result_codes.h"
#include "platform/platform.h"
#include "process_state.h"

namespace tvbase {
namespace {

// Stand-ins for GetUserNameA: they answer as the real call does for a user of
// the given name (success only when name and NUL fit the offered size).
std::string gStandInUser;
bool standInUser(char* buffer, uint32_t* size) {
    // The NUL counts towards the size: "alice" needs 6 bytes, and 39 characters need exactly 40. A
    // name of 40 characters needs 41 and is refused by a 40-byte buffer.
    const uint32_t needed = static_cast<uint32_t>(gStandInUser.size() + 1);
    if (needed > *size) {
        *size = needed;
        return false;
    }
    std::memcpy(buffer, gStandInUser.c_str(), needed);
    *size = needed;
    return true;
}
// Fails without touching the buffer or the size, so a test passing it shows what happens when no
// process user can be read.
bool noUser(char*, uint32_t*) {
    return false;
}

TEST(UserName, NullNameTakesTheProcessUserUpTo39CharactersElseSspi) {
    const struct {
        std::string user;
        std::string sent;
    } cases[] = {
        {"alice", "alice"},
        {std::string(39, 'u'), std::string(39, 'u')},
        {std::string(40, 'u'), "SSPI"},
        {"", ""},
    };
    for (const auto& c : cases) {
        gStandInUser = c.user;
        ConnectionContext context{};
        ASSERT_EQ(fillUserName(context, nullptr, UserNameFallback::processUser, standInUser), 1);
        EXPECT_EQ(std::string(context.userName), c.sent) << c.user.size() << " characters";
    }
    ConnectionContext context{};
    ASSERT_EQ(fillUserName(context, nullptr, UserNameFallback::processUser, noUser), 1);
    EXPECT_STREQ(context.userName, "SSPI");
}

TEST(UserName, NullNameStaysEmptyWhereThereIsNoFallback) {
    ConnectionContext context{};
    ASSERT_EQ(fillUserName(context, nullptr, UserNameFallback::empty, standInUser), 1);
    EXPECT_STREQ(context.userName, "");
}

TEST(UserName, CallersTextIsTakenWholeOrRefused) {
    // The longest text that still leaves room for the NUL, taken from the field itself so that the
    // test follows a change of its size.
    const std::string fits(sizeof(ConnectionContext::userName) - 1, 'n');
    ConnectionContext context{};
    ASSERT_EQ(fillUserName(context, fits.c_str(), UserNameFallback::processUser, noUser), 1);
    EXPECT_EQ(std::string(context.userName), fits);

    const std::string tooLong = fits + "n";
    ConnectionContext refused{};
    // One character more must give 0 and a result code. The name is neither cut nor replaced by
    // the "SSPI" fallback, and the field stays empty.
    EXPECT_EQ(fillUserName(refused, tooLong.c_str(), UserNameFallback::processUser, noUser), 0);
    EXPECT_EQ(refused.resultCode, rc::kUserNameTooLong);
    EXPECT_STREQ(refused.userName, "");
}

TEST(UserName, RealProcessUserMatchesTheSeamWithItsFortyByteBuffer) {
    char expected[40] = {};
    uint32_t size = sizeof expected;
    // The expected name comes from the same platform call, so the test does not depend on which
    // account runs it.
    const std::string want = platform::getUserName(expected, &size) ? expected : "SSPI";
    ConnectionContext context{};
    ASSERT_EQ(
        fillUserName(context, nullptr, UserNameFallback::processUser, processUserNameSource()), 1);
    EXPECT_EQ(std::string(context.userName), want);
}

}  // namespace
}  // namespace tvbase
