// The host definition list against the test peer: gathering over several
// responses, the comb sort and its empty-name behaviour, the "DEFAULT" rule, the
// 24-character bound, paging and release.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "connection/result_codes.h"
#include "process_state.h"
#include "queries/list_measures.h"
#include "queries/list_state.h"
#include "support/conversation.h"
#include "support/wire_bytes.h"
#include "tvbase.h"

namespace tvbase {
namespace {

using test::Bytes;
using test::Conversation;
using test::Layout;
using Names = std::vector<std::string>;

// A body of 128-byte name records.
Bytes nameBody(const Names& names) {
    // The zero fill supplies the terminator and the padding behind each name. Lengths are not
    // checked here: a name of 128 characters would fill its record without a terminator, and a
    // longer one would run into the next record or past the end of the body.
    Bytes body(128 * names.size(), 0);
    for (size_t i = 0; i < names.size(); ++i) {
        std::memcpy(body.data() + 128 * i, names[i].data(), names[i].size());
    }
    return body;
}

// n names "hNNNNN", numbered from first.
Names numbered(int first, int n) {
    Names names;
    char text[16];
    for (int i = 0; i < n; ++i) {
        // Five padded digits make text order equal number order, so h00009 sorts before h00010 and
        // expected lists can be written as plain runs of numbers. This holds up to 99999; the
        // largest number used here is 32767.
        std::snprintf(text, sizeof text, "h%05d", first + i);
        names.push_back(text);
    }
    return names;
}

class HostDefinitions : public ::testing::Test {
  protected:
    // The gathered list and the saved context outlive a call in process-wide state, so a list left
    // by one test could be served by Data in the next. Resetting before and after keeps the tests
    // independent of their order.
    void SetUp() override { resetProcessState(); }
    void TearDown() override { resetProcessState(); }

    // Plays the responses to one Count at level 120 and returns its result.
    int32_t count(const std::vector<Bytes>& responses, int16_t* countOut, int32_t* error,
                  const char* userName = "operator") {
        // The peer's script, one request read and then the responses in order, is laid down before
        // the call is made. requests_ is overwritten by each call, so it holds the requests of the
        // latest Count only.
        Conversation talk;
        talk.peer().readRequest(Layout::legacy);
        for (const Bytes& r : responses) talk.peer().write(r);
        const int32_t result =
            tvbase_GetVBHostDefCount(talk.connect(), userName, 120, error, countOut);
        requests_ = talk.finish();
        return result;
    }

    // One Data call; the names delivered, slot bytes checked to be zero after
    // each terminator.
    Names data(int16_t maxCount, int16_t index, int16_t* delivered) {
        // At least one slot is allocated, so a zero or negative page still passes a usable pointer
        // and tests the page rule rather than a missing buffer.
        std::vector<HostDefinitionName> slots(maxCount > 0 ? maxCount : 1);
        // The fill is not zero because new slots may be zero already: zero bytes found behind a
        // terminator must then have been written by the call.
        std::memset(slots.data(), 0xEE, slots.size() * sizeof slots[0]);
        *delivered = -99;
        EXPECT_EQ(tvbase_GetVBHostDefData(slots.data(), maxCount, index, delivered), 1);
        Names names;
        for (int i = 0; i < *delivered; ++i) {
            const char* slot = slots[i].name;
            // The search stops at the slot's end, so a missing terminator yields 128 and fails the
            // check below instead of reading on into the next slot.
            const size_t length = strnlen(slot, 128);
            EXPECT_LT(length, 128u);
            for (size_t b = length; b < 128; ++b) EXPECT_EQ(slot[b], 0) << "slot " << i;
            names.emplace_back(slot, length);
        }
        return names;
    }

    // One response carries the whole list, so received may hold at most 32 names: 32 * 128 is
    // 4096, the largest body accepted. Taking n names from index 0 reaches the end of the list,
    // which also releases it.
    Names countAndTakeAll(const Names& received) {
        int16_t n = -1;
        int32_t error = 0;
        EXPECT_EQ(count({test::response(Layout::legacy, nameBody(received))}, &n, &error), 1)
            << error;
        EXPECT_EQ(n, static_cast<int16_t>(received.size()));
        int16_t delivered = 0;
        return data(n, 0, &delivered);
    }

    std::vector<Bytes> requests_;
};

TEST_F(HostDefinitions, SortedCaseInsensitivelyWithDefaultInFront) {
    const struct {
        const char* what;
        // The default is moved after sorting, and the names before it shift by one. In the first
        // case the sort gives A, b, c, DEFAULT, and the move gives DEFAULT, A, b, c. Swapping it
        // with the first name would give DEFAULT, b, c, A.
        Names received, delivered;
    } cases[] = {
        {"default moves to the front", {"b", "A", "DEFAULT", "c"}, {"DEFAULT", "A", "b", "c"}},
        {"the match ignores case, the text keeps it", {"x", "default"}, {"default", "x"}},
        {"default moves past names that sort before it",
         {"zz", "0host", "Default"},
         {"Default", "0host", "zz"}},
        {"a default already in front stays, a second one keeps its sorted place",
         {"Default", "x", "DEFAULT"},
         {"Default", "DEFAULT", "x"}},
        {"an empty name keeps its place, the gap-2 pass swaps around it",
         {"b", "", "a"},
         {"a", "", "b"}},
        {"empty names can leave the list unsorted",
         {"e", "d", "a", "", "e", "c"},
         {"a", "c", "e", "", "d", "e"}},
        {"already sorted", {"alpha", "beta", "gamma"}, {"alpha", "beta", "gamma"}},
        {"two names, no default", {"node2", "NODE1"}, {"NODE1", "node2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(countAndTakeAll(c.received), c.delivered);
    }
}

TEST_F(HostDefinitions, GapsOfNineAndTenBecomeEleven) {
    // Empty names everywhere else, so only a pass of gap 11 can exchange the names
    // at positions 0 and 11: a list of 13 starts with gap 10, one of 12 with gap 9.
    for (const size_t length : {12u, 13u}) {
        SCOPED_TRACE(length);
        Names received(length), delivered(length);
        // Positions 0 and 11 meet only at distance 11. With a gap of 9 or 10, and with every
        // smaller gap after it, each of them is paired with an empty name and stays where it is,
        // so b would still be in front at the end.
        received[0] = "b";
        received[11] = "a";
        delivered[0] = "a";
        delivered[11] = "b";
        EXPECT_EQ(countAndTakeAll(received), delivered);
    }
}

TEST_F(HostDefinitions, LongerReversedListEndsSorted) {
    Names received, sorted;
    // The 32 names fill one body exactly. They run from n132 down to n101, all four characters
    // long, so text order is number order.
    for (int i = 32; i >= 1; --i)
        received.push_back(std::string("n").append(std::to_string(100 + i)));
    for (int i = 1; i <= 32; ++i)
        sorted.push_back(std::string("n").append(std::to_string(100 + i)));
    EXPECT_EQ(countAndTakeAll(received), sorted);
}

TEST_F(HostDefinitions, LongNamesAreCutTo24InListsOfTwoOrMore) {
    // The bound is inclusive: 30 letters are cut to 24, while a name of exactly 24 comes through
    // unchanged.
    const std::string long30(30, 'q'), long24(24, 'r');
    EXPECT_EQ(countAndTakeAll({long30, long24, "a"}), (Names{"a", std::string(24, 'q'), long24}));
}

TEST_F(HostDefinitions, SingleNameIsKeptWhole) {
    const std::string name100(100, 'z');
    // The cut to 24 belongs to lists of at least two names, so a list of one delivers all 100
    // characters.
    EXPECT_EQ(countAndTakeAll({name100}), Names{name100});
    // A record filled to its end without a terminator is cut to 127 characters.
    Bytes full(128, 'w');
    int16_t n = 0;
    int32_t error = 0;
    ASSERT_EQ(count({test::response(Layout::legacy, full)}, &n, &error), 1);
    int16_t delivered = 0;
    EXPECT_EQ(data(1, 0, &delivered), Names{std::string(127, 'w')});
}

TEST_F(HostDefinitions, RequestIsCommand14WithAnEmptyNameWhenNoneIsGiven) {
    int16_t n = 0;
    int32_t error = 0;
    // A head that gives 256 as the message length announces no body. That is a successful Count of
    // zero names, not an error.
    ASSERT_EQ(count({test::responseHead(Layout::legacy, 256)}, &n, &error, nullptr), 1);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(requests_.size(), 1u);
    // The request is the 256-byte head alone, and its length field counts the head itself.
    ASSERT_EQ(requests_[0].size(), 256u);
    const test::RequestView view = test::readRequest(requests_[0], Layout::legacy);
    EXPECT_EQ(view.commandCode, 14);
    EXPECT_EQ(view.messageLength, 256);
    EXPECT_EQ(view.userName, "");
    EXPECT_EQ(view.protocolLevel, 120);
}

TEST_F(HostDefinitions, ResponsesAreGatheredWhileMoreFollows) {
    // The lower numbers arrive in the second response, so the expected order comes out only if the
    // joined list is sorted, not each response by itself. The first response, 32 names or 4096
    // bytes, is also a body of the greatest size accepted.
    const Names first = numbered(100, 32), second = numbered(0, 8);
    int16_t n = 0;
    int32_t error = 0;
    // The third head announces no body: the list ends there although it says more follow.
    ASSERT_EQ(count({test::response(Layout::legacy, nameBody(first), 1),
                     test::response(Layout::legacy, nameBody(second), 1),
                     test::responseHead(Layout::legacy, 256, 1)},
                    &n, &error),
              1)
        << error;
    EXPECT_EQ(n, 40);
    int16_t delivered = 0;
    Names expected = second;
    expected.insert(expected.end(), first.begin(), first.end());
    EXPECT_EQ(data(40, 0, &delivered), expected);
}

TEST_F(HostDefinitions, AnyMoreFollowsButOneEndsTheList) {
    // A second response stands ready: a client that read on would gather it too.
    for (const uint16_t more : {0, 2, 0xFFFF}) {
        SCOPED_TRACE(more);
        int16_t n = 0;
        int32_t error = 0;
        ASSERT_EQ(count({test::response(Layout::legacy, nameBody({"b", "a"}), more),
                         test::response(Layout::legacy, nameBody({"late"}))},
                        &n, &error),
                  1)
            << error;
        EXPECT_EQ(n, 2);
        int16_t delivered = 0;
        EXPECT_EQ(data(2, 0, &delivered), (Names{"a", "b"}));
    }
}

TEST_F(HostDefinitions, BodyRemainderIsIgnored) {
    Bytes body = nameBody({"only"});
    body.resize(200, 'x');  // 72 bytes that make no record
    int16_t n = 0;
    int32_t error = 0;
    ASSERT_EQ(count({test::response(Layout::legacy, body)}, &n, &error), 1);
    // The count is the whole-number quotient: 200 / 128 is 1, and the 72 bytes left over cause no
    // error.
    EXPECT_EQ(n, 1);
    int16_t delivered = 0;
    EXPECT_EQ(data(5, 0, &delivered), Names{"only"});
}

TEST_F(HostDefinitions, PagingDeliversAndReleasesAtTheEnd) {
    const Names five = numbered(0, 5);
    // The last page asks beyond the end, or ends exactly at the count.
    const struct {
        // Release depends on index + maxCount reaching the count of 5. Here 3 + 3 is 6 and 3 + 2
        // is 5, so both release, while the pages asked first both end at 3 and leave the list in
        // place.
        int16_t maxCount, index;
    } lastPages[] = {{3, 3}, {2, 3}};
    for (const auto& last : lastPages) {
        // The first run ends with the list released, and the reset gives the second the same clean
        // start.
        resetProcessState();
        int16_t n = 0;
        int32_t error = 0;
        ASSERT_EQ(count({test::response(Layout::legacy, nameBody(five))}, &n, &error), 1);
        int16_t delivered = 0;
        // Pages below the end may be asked again, and out of order.
        EXPECT_EQ(data(3, 0, &delivered), Names(five.begin(), five.begin() + 3));
        EXPECT_EQ(data(1, 2, &delivered), Names{five[2]});
        EXPECT_EQ(data(last.maxCount, last.index, &delivered), Names(five.begin() + 3, five.end()))
            << last.maxCount;
        EXPECT_EQ(delivered, 2);
        // The last page's names have been delivered by now, so release comes after the copy. It
        // clears both the cache and the record count in the saved context, and a later Data call
        // succeeds with zero names.
        EXPECT_EQ(listState().hostDefinitionCache.count(), 0) << last.maxCount;
        EXPECT_EQ(listState().savedListContext.recordCount, 0) << last.maxCount;
        EXPECT_TRUE(data(3, 0, &delivered).empty()) << last.maxCount;
        EXPECT_EQ(delivered, 0);
    }
}

TEST_F(HostDefinitions, IndexBeyondTheListDeliversNothingAndReleases) {
    int16_t n = 0;
    int32_t error = 0;
    ASSERT_EQ(count({test::response(Layout::legacy, nameBody(numbered(0, 5)))}, &n, &error), 1);
    int16_t delivered = 0;
    // 10 + 3 is past the end of five names, so this counts as a last page although there is
    // nothing to copy. The full page asked next comes back empty because the list is gone.
    EXPECT_TRUE(data(3, 10, &delivered).empty());
    EXPECT_EQ(delivered, 0);
    EXPECT_TRUE(data(5, 0, &delivered).empty());
}

TEST_F(HostDefinitions, NegativeIndexOrPageDeliversNothingAndKeepsTheList) {
    const Names five = numbered(0, 5);
    int16_t n = 0;
    int32_t error = 0;
    ASSERT_EQ(count({test::response(Layout::legacy, nameBody(five))}, &n, &error), 1);
    // Each pair has one negative member, and their sums, 4, 4, -3 and -1, all lie below the count
    // of 5. Such a call must be turned away before its index is used, since -1 would point in
    // front of the first name.
    const struct {
        int16_t maxCount, index;
    } cases[] = {{5, -1}, {-1, 5}, {-3, 0}, {32767, -32768}};
    for (const auto& c : cases) {
        int16_t delivered = -99;
        HostDefinitionName slot;
        // One slot is enough for a page of 5 or 32767 because nothing may be written to it. The
        // call still returns 1 and sets delivered to 0, so a caller sees an empty page, not a
        // failure.
        EXPECT_EQ(tvbase_GetVBHostDefData(&slot, c.maxCount, c.index, &delivered), 1);
        EXPECT_EQ(delivered, 0) << c.maxCount << " " << c.index;
    }
    int16_t delivered = 0;
    EXPECT_EQ(data(5, 0, &delivered), five);
}

TEST_F(HostDefinitions, DataWithoutAListDeliversNothing) {
    int16_t delivered = -1;
    EXPECT_TRUE(data(4, 0, &delivered).empty());
    EXPECT_EQ(delivered, 0);
}

TEST_F(HostDefinitions, FailedCountKeepsTheEarlierList) {
    const Names kept = numbered(0, 5);
    int16_t n = 0;
    int32_t error = 0;
    ASSERT_EQ(count({test::response(Layout::legacy, nameBody(kept))}, &n, &error), 1);
    // One byte more than the 4096 that a body may have.
    Bytes tooLong(4097, 'a');
    const struct {
        const char* what;
        std::vector<Bytes> responses;
        // A status sent by the server is reported as 3000 plus its value, so status 3 becomes
        // 3003. The other cases are found by the client itself and have codes of their own.
        int32_t code;
    } cases[] = {
        {"status 3 on the second response",
         {test::response(Layout::legacy, nameBody(numbered(50, 3)), 1),
          test::responseHead(Layout::legacy, 256, 0, 3)},
         3003},
        {"body over 4096 bytes", {test::response(Layout::legacy, tooLong)}, rc::kBodyTooLong},
        {"length below the head", {test::responseHead(Layout::legacy, 100)}, rc::kBadMessageLength},
        {"stream closed mid-list",
         {test::response(Layout::legacy, nameBody({"x"}), 1)},
         rc::kPeerClosed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int16_t failedCount = -7;
        // A new list may replace the old one only once it is complete. Two of the cases fail after
        // a good first response, so records already gathered must be dropped without touching the
        // cache, the saved context or the caller's count.
        EXPECT_EQ(count(c.responses, &failedCount, &error), 0);
        EXPECT_EQ(error, c.code);
        EXPECT_EQ(failedCount, -7);
        EXPECT_EQ(listState().savedListContext.recordCount, 5);
    }
    int16_t delivered = 0;
    EXPECT_EQ(data(5, 0, &delivered), kept);
}

TEST_F(HostDefinitions, MoreThan32767NamesAreRefusedAndTheEarlierListStays) {
    const Names kept = numbered(0, 3);
    int16_t n = 0;
    int32_t error = 0;
    ASSERT_EQ(count({test::response(Layout::legacy, nameBody(kept))}, &n, &error), 1);
    // 1024 full responses: 32768 names, one beyond what a signed 16-bit count holds.
    std::vector<Bytes> responses;
    // Every response says that more follows, so the gathering is stopped by the record limit and
    // not by the end of the list.
    for (int r = 0; r < 1024; ++r) {
        responses.push_back(test::response(Layout::legacy, nameBody(numbered(r * 32, 32)), 1));
    }
    int16_t tooMany = -7;
    EXPECT_EQ(count(responses, &tooMany, &error), 0);
    EXPECT_EQ(error, rc::kTooManyRecords);
    EXPECT_EQ(tooMany, -7);
    int16_t delivered = 0;
    EXPECT_EQ(data(3, 0, &delivered), kept);
}

TEST_F(HostDefinitions, Exactly32767NamesAreKeptWithinTwiceTheCache) {
    std::vector<Bytes> responses;
    for (int r = 0; r < 1024; ++r) {
        // 1023 * 32 + 31 is 32767, the largest count that fits.
        const int n = r == 1023 ? 31 : 32;
        // The blocks arrive in falling order: the first holds h32735 to h32766, the last h00000 to
        // h00030. The sort therefore has to carry names across the whole list.
        responses.push_back(
            test::response(Layout::legacy, nameBody(numbered(32767 - r * 32 - n, n)), 1));
    }
    // The 1024th response still says that more follows, so a closing head without a body is needed
    // to end the list.
    responses.push_back(test::responseHead(Layout::legacy, 256));
    int16_t n = 0;
    int32_t error = 0;
    ASSERT_EQ(count(responses, &n, &error), 1) << error;
    EXPECT_EQ(n, 32767);
    const size_t cacheBytes = 32767u * sizeof(HostDefinitionName);
    // The figure exists only in builds with the list measures (the presets).
    if constexpr (measures::kEnabled) {
        // This is not a template, so the call is compiled even when the condition is false:
        // lastGatherPeakBytes must stay declared in builds without the measures.
        EXPECT_LE(measures::lastGatherPeakBytes(), 2 * cacheBytes);
    }
    int16_t delivered = 0;
    const Names all = data(32767, 0, &delivered);
    ASSERT_EQ(all.size(), 32767u);
    EXPECT_EQ(all.front(), "h00000");
    EXPECT_EQ(all.back(), "h32766");
}

TEST_F(HostDefinitions, DataNeverReadsBeyondItsOwnCache) {
    int16_t n = 0;
    int32_t error = 0;
    ASSERT_EQ(count({test::response(Layout::legacy, nameBody({"b", "a"}))}, &n, &error), 1);
    // A host information Count of 3 records now owns the saved context.
    {
        // The saved context now says 3 records while the definition cache holds 2 names. Both
        // queries share that context, so its count says nothing certain about this list.
        Conversation talk;
        talk.peer()
            .readRequest(Layout::legacy)
            .write(test::response(Layout::legacy, Bytes(3 * 512, 0)));
        int16_t infoCount = 0;
        ASSERT_EQ(
            tvbase_GetVBHostInfCount(talk.connect(), "operator", 120, &error, &infoCount, nullptr),
            1)
            << error;
        ASSERT_EQ(infoCount, 3);
    }
    int16_t delivered = 0;
    // Three names are asked for and two come back: the page is bounded by the cache's own count,
    // not by the 3 in the shared context.
    EXPECT_EQ(data(3, 0, &delivered), (Names{"a", "b"}));
}

TEST_F(HostDefinitions, MissingPointers) {
    int32_t error = 0;
    // The count pointer is required, and its absence is reported through error. Without an error
    // pointer the return value 0 is the only sign of failure.
    EXPECT_EQ(tvbase_GetVBHostDefCount(0, "u", 120, &error, nullptr), 0);
    EXPECT_EQ(error, rc::kNullArgument);
    int16_t n = 0;
    EXPECT_EQ(tvbase_GetVBHostDefCount(0, "u", 120, nullptr, &n), 0);
    // Data has no error output and returns 1 even when both of its pointers are missing.
    EXPECT_EQ(tvbase_GetVBHostDefData(nullptr, 3, 0, nullptr), 1);
}

}  // namespace
}  // namespace tvbase
