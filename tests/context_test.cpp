// The two failure mappings: server statuses and Winsock error numbers.
#include "connection/context.h"

#include <gtest/gtest.h>

#include <cstring>

#include "connection/result_codes.h"

namespace tvbase {
namespace {

// Only the listed statuses gain 3000: 5 becomes 3005 while its neighbour 6 stays 6, and 99 becomes
// 3099 while 100 stays 100. The gaps matter, so a plain range check would fail here.
TEST(ServerStatus, KnownStatusesGainThreeThousandOthersStandAsSigned16) {
    const struct {
        // Held as int because 0xFFFF and 0x8000 do not fit a signed 16-bit field; the cast at the
        // call turns them into -1 and -32768.
        int status;
        int32_t code;
    } cases[] = {{1, 3001},  {2, 3002},    {3, 3003},    {4, 3004},        {5, 3005},
                 {10, 3010}, {11, 3011},   {12, 3012},   {13, 3013},       {14, 3014},
                 {15, 3015}, {16, 3016},   {17, 3017},   {20, 3020},       {91, 3091},
                 {92, 3092}, {93, 3093},   {98, 3098},   {99, 3099},       {6, 6},
                 {21, 21},   {0xFFFF, -1}, {1100, 1100}, {0x8000, -32768}, {100, 100}};
    for (const auto& c : cases) {
        // A fresh context for each case starts with code 0, which no row expects, so a mapping
        // that wrote nothing would fail instead of passing on the previous row's code.
        ConnectionContext context{};
        mapServerStatus(context, static_cast<int16_t>(c.status));
        EXPECT_EQ(context.resultCode, c.code) << "status " << c.status;
    }
}

// The label decides only for 10022, which becomes 1130 under "startup" and stays 10022 under the
// other labels tried. Errors without a mapping, such as 10035 and 10014, pass through, and several
// errors may share a code, as 8 and 10055 share 1113. The last row shows the result cut to 16
// bits: 70000 - 65536 = 4464.
TEST(SocketError, TableWithTheLabelRules) {
    const struct {
        const char* label;
        int error;
        int32_t code;
    } cases[] = {{"recv", 8, 1113},
                 {"recv", 1125, 1125},
                 {"send", 1124, 1124},
                 {"recv", 10004, 1117},
                 {"startup", 10022, 1130},
                 {"connect", 10022, 10022},
                 {"socket", 10022, 10022},
                 {"recv", 10022, 10022},
                 {"getaddrinfo", 10022, 10022},
                 {"send", 10022, 10022},
                 {"closesocket", 10022, 10022},
                 {"recv", 10024, 1112},
                 {"send", 10035, 10035},
                 {"recv", 10035, 10035},
                 {"connect", 10035, 10035},
                 {"connect", 10036, 1109},
                 {"connect", 10037, 1110},
                 {"closesocket", 10038, 1101},
                 {"send", 10040, 1115},
                 {"socket", 10042, 1119},
                 {"socket", 10043, 1111},
                 {"socket", 10047, 1103},
                 {"connect", 10048, 1108},
                 {"connect", 10049, 1102},
                 {"send", 10050, 1114},
                 {"connect", 10051, 1107},
                 {"recv", 10053, 1122},
                 {"recv", 10054, 1122},
                 {"send", 10055, 1113},
                 {"connect", 10056, 1104},
                 {"send", 10057, 1118},
                 {"send", 10058, 1127},
                 {"connect", 10060, 1105},
                 {"connect", 10061, 1106},
                 {"connect", 10065, 1134},
                 {"startup", 10091, 1128},
                 {"startup", 10092, 1129},
                 {"send", 10093, 1126},
                 {"getaddrinfo", 11001, 1123},
                 {"getaddrinfo", 11002, 1123},
                 {"getaddrinfo", 11003, 1134},
                 {"getaddrinfo", 11004, 1134},
                 {"connect", 10014, 10014},
                 {"recv", 70000, 4464}};
    for (const auto& c : cases) {
        ConnectionContext context{};
        recordSocketFailure(context, c.label, c.error);
        // The label is recorded for every error, including those whose number passes through
        // unmapped.
        EXPECT_STREQ(context.failedCall, c.label);
        EXPECT_EQ(context.resultCode, c.code) << c.label << " " << c.error;
    }
}

// The capital S alone keeps 10022 from becoming 1130, so the label match must stay case-sensitive.
TEST(SocketError, LabelsCompareExactly) {
    ConnectionContext context{};
    recordSocketFailure(context, "Startup", 10022);
    EXPECT_EQ(context.resultCode, 10022);
}

// Keeping the first failure would leave "connect" and 1106 here; both label and code must come
// from the later call.
TEST(SocketError, LaterFailureOverwritesEarlier) {
    ConnectionContext context{};
    recordSocketFailure(context, call::kConnect, 10061);
    recordSocketFailure(context, call::kClosesocket, 10038);
    EXPECT_STREQ(context.failedCall, "closesocket");
    EXPECT_EQ(context.resultCode, 1101);
}

TEST(CopyText, RefusesWhatDoesNotFitAndLeavesTheFieldAlone) {
    char field[5];
    std::memset(field, 'x', sizeof field);
    // Five characters need six bytes with the terminator, one more than the field has. The refusal
    // is tested first, while the field still holds only the fill.
    EXPECT_FALSE(copyText(field, sizeof field, "abcde"));
    // Compared by bytes because the untouched field has no terminator, which a string compare
    // would run past.
    EXPECT_EQ(std::memcmp(field, "xxxxx", 5), 0);
    // Four characters and the terminator fill the five bytes exactly, the longest text that fits.
    EXPECT_TRUE(copyText(field, sizeof field, "abcd"));
    EXPECT_STREQ(field, "abcd");
}

}  // namespace
}  // namespace tvbase
