// The worker's list answers, written as text, against the same lists dumped
// from a tree: the same bytes for every awkward name and text.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json_text.h"
#include "tree_documents.h"
#include "worker_documents.h"

namespace {

using tvbase::web::definitionListDocument;
using tvbase::web::hostListDocument;
namespace oracle = tvbase::web::oracle;

struct Text {
    const char* what;
    std::string bytes;
};

std::vector<Text> trickyTexts() {
    std::vector<Text> texts = {
        {"empty", ""},
        {"plain", "host-00001"},
        {"quote and backslash", "a\"b\\c\"\\"},
        {"slash", "a/b</script>"},
        {"DEL", "a\x7f" "b"},
        {"two bytes", "caf\xc3\xa9 \xc2\x80 \xdf\xbf"},
        {"three bytes", "\xe2\x82\xac \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf"},
        {"four bytes", "\xf0\x90\x80\x80 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
        {"lone continuations", "a\x80" "b\xbf\x80" "c"},
        {"overlong two", "\xc0\x80 \xc1\xbf \xc0\xaf"},
        {"overlong three", "\xe0\x80\x80 \xe0\x9f\xbf"},
        {"overlong four", "\xf0\x80\x80\x80 \xf0\x8f\xbf\xbf"},
        {"surrogates", "\xed\xa0\x80 \xed\xbf\xbf \xed\xa0\xbd\xed\xb8\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80 \xf5\x80\x80\x80 \xf7\xbf\xbf\xbf"},
        {"never in UTF-8", "\xf8\x88\x80\x80\x80 \xfc \xfe\xff"},
        {"cut at the end two", "ab\xc3"},
        {"cut at the end three", "ab\xe2\x82"},
        {"cut at the end four", "ab\xf0\x9f\x98"},
        {"cut before ASCII", "\xe2\x82x\xf0\x9f\"\xc3\\"},
        {"cut before a lead", "\xe2\xe2\x82\xac\xf0\xc3\xa9"},
        {"cut by a control", "\xe2\x82\n\xf0\x01"},
        {"max length", std::string(131, 'x')},
        {"max length of escapes", std::string(131, '"')},
        {"max length of controls", std::string(131, '\x1f')},
        // 65 two-byte characters and a lead: a record's field cuts the last one.
        {"max length cut in a character", [] {
             std::string s;
             for (int i = 0; i < 66; ++i) s += "\xc3\xa9";
             return s.substr(0, 131);
         }()},
    };
    std::string controls;
    for (int c = 1; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
    texts.push_back({"every control", controls});
    for (int c = 1; c < 0x20; ++c)
        texts.push_back({"control alone", std::string(1, static_cast<char>(c))});
    for (int b = 0x80; b <= 0xff; ++b)
        texts.push_back({"high byte alone", std::string(1, static_cast<char>(b)) + "z"});
    return texts;
}

void setField(char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

HostInfoEntry entryOf(const std::string& name, const std::string& text2, const std::string& text3,
                      uint8_t state) {
    HostInfoEntry entry{};
    setField(entry.text1, sizeof entry.text1, name);
    setField(entry.text2, sizeof entry.text2, text2);
    setField(entry.text3, sizeof entry.text3, text3);
    entry.state = state;
    return entry;
}

TEST(WebDocuments, TrickyTextsInEveryFieldAsTheTreeWroteThem) {
    for (const Text& text : trickyTexts()) {
        SCOPED_TRACE(text.what);
        std::vector<HostInfoEntry> entries = {entryOf(text.bytes, "", "", 0),
                                              entryOf("n", text.bytes, "", 1),
                                              entryOf("n", "", text.bytes, 2),
                                              entryOf(text.bytes, text.bytes, text.bytes, 1)};
        // The group is the page's own text, not a record's: any length.
        const std::string group = text.bytes + text.bytes;
        const std::string written = hostListDocument(group, entries);
        EXPECT_EQ(written, oracle::treeHostList(group, entries));
        EXPECT_TRUE(nlohmann::json::accept(written));
        const std::vector<std::string> names = {text.bytes, "x", text.bytes};
        EXPECT_EQ(definitionListDocument(names), oracle::treeDefinitionList(names));
    }
}

TEST(WebDocuments, NumbersAndAddressesAtTheirBounds) {
    HostInfoEntry low = entryOf("low", "", "", 0);
    HostInfoEntry high = entryOf("high", "t2", "t3", 255);
    high.value1 = 0xffffffffu;
    high.value2 = 0x80000000u;
    for (int k = 0; k < 10; ++k) high.values[k] = 0xffffffffu - static_cast<uint32_t>(k);
    const uint8_t v4[4] = {255, 0, 10, 1};
    std::memcpy(high.address.ipv4Octet, v4, sizeof v4);
    for (int k = 0; k < 10; ++k) high.address.ipv6Value[k] = static_cast<uint8_t>(0x20 + k);
    const std::vector<HostInfoEntry> entries = {low, high};
    EXPECT_EQ(hostListDocument("g", entries), oracle::treeHostList("g", entries));
}

TEST(WebDocuments, EmptyListsAsTheTreeWroteThem) {
    EXPECT_EQ(hostListDocument("", {}), oracle::treeHostList("", {}));
    EXPECT_EQ(hostListDocument("", {}), R"({"count":0,"group":"","hosts":[]})");
    EXPECT_EQ(definitionListDocument({}), oracle::treeDefinitionList({}));
    // A name the library never gives, but a string may hold.
    const std::vector<std::string> withNul = {std::string("a\0b", 3)};
    EXPECT_EQ(definitionListDocument(withNul), oracle::treeDefinitionList(withNul));
}

TEST(WebDocuments, ALongListIsWholeAndInOrder) {
    std::vector<HostInfoEntry> entries;
    for (int i = 0; i < 5000; ++i)
        entries.push_back(entryOf("host-" + std::to_string(i), "\xc3\xa9", "\x80",
                                  static_cast<uint8_t>(i % 3)));
    const std::string written = hostListDocument("groupA", entries);
    EXPECT_EQ(written, oracle::treeHostList("groupA", entries));
}

TEST(WebDocuments, WriterSeparatesNestedContainers) {
    tvbase::web::JsonText out;
    out.beginObject();
    out.key("a");
    out.beginArray();
    out.beginObject();
    out.endObject();
    out.beginArray();
    out.endArray();
    out.null();
    out.boolean(true);
    out.boolean(false);
    out.number(int64_t{-9223372036854775807LL - 1});
    out.number(uint64_t{18446744073709551615ULL});
    out.endArray();
    out.key("b");
    out.string("");
    out.endObject();
    EXPECT_EQ(out.text(),
              R"({"a":[{},[],null,true,false,-9223372036854775808,18446744073709551615],"b":""})");
}

}  // namespace
