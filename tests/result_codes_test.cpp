// The named result codes keep their published numbers, and the lookup finds a
// code's row or none.
#include "connection/result_codes.h"

#include <gtest/gtest.h>

namespace tvbase {
namespace {

// Each constant is set against a literal number, so renumbering one in the header fails here
// instead of silently changing what callers receive.
TEST(ResultCodes, NamedConstantsKeepTheirPublishedNumbers) {
    const struct {
        int32_t constant;
        int32_t published;
    } cases[] = {{rc::kNone, 0},
                 {rc::kNotSocket, 1101},
                 {rc::kTimedOut, 1105},
                 {rc::kConnectionRefused, 1106},
                 {rc::kConnectionReset, 1122},
                 {rc::kHostNotFound, 1123},
                 {rc::kNothingSent, 1124},
                 {rc::kPeerClosed, 1125},
                 {rc::kNotInitialised, 1126},
                 {rc::kStartupInvalid, 1130},
                 {rc::kNoMemory, 1202},
                 {rc::kOldServer, 3005},
                 {rc::kSignOnRefused, 3011},
                 {rc::kEditionUnreadable, -1},
                 {rc::kPluginMissing, -5},
                 {rc::kOldServerLongUserName, -18},
                 {rc::kBadMessageLength, -31},
                 {rc::kBodyTooLong, -32},
                 {rc::kUserNameTooLong, -33},
                 {rc::kTooManyRecords, -34},
                 {rc::kArgumentTooLong, -35},
                 {rc::kMissingBody, -36},
                 {rc::kNullArgument, -37}};
    // Only the numbers are printed on a failure; the published one identifies the row.
    for (const auto& c : cases) EXPECT_EQ(c.constant, c.published);
}

// Covers a hit by name and meaning, a hit by status, and numbers that must miss.
TEST(ResultCodes, LookupFindsListedCodesOnly) {
    const ResultCodeRow* reset = findResultCode(1122);
    // Fatal, because the next lines read through the pointer.
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(reset->name, "kConnectionReset");
    EXPECT_EQ(reset->meaning, "connection reset or aborted by the peer");
    const ResultCodeRow* old = findResultCode(3005);
    ASSERT_NE(old, nullptr);
    // The row keeps the server's own status beside the code: 3005 is status 5 with 3000 added.
    // Adding 3000 does not make a listed code by itself, as 3006 below shows.
    EXPECT_EQ(old->status, 5);
    // Bare statuses, bare Winsock numbers and plug-in results have no row.
    for (int32_t code : {6, 3006, 10022, 10035, -3, 1116, 1131})
        EXPECT_EQ(findResultCode(code), nullptr) << code;
}

}  // namespace
}  // namespace tvbase
