// The order of a long host definition list equals that of the plain comb sort
// over the names themselves, for names built to defeat any shortcut: shared
// prefixes longer than sixteen characters, hyphens and apostrophes, case, empty
// names, and names that differ only past their 24th character.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "connection/process_state.h"
#include "platform/platform.h"
#include "support/socket_hooks.h"
#include "support/wire_bytes.h"
#include "tvbase.h"

namespace tvbase {
namespace {

using test::Bytes;

// The list's rules written the plain way: comb sort over the names (empty names
// never out of order), the first "DEFAULT" to the front, then each cut to 24.
std::vector<std::string> expectedOrder(std::vector<std::string> names) {
    const int count = static_cast<int>(names.size());
    int gap = count;
    bool swapped = true;
    while (gap > 1 || swapped) {
        gap = (gap * 10 + 3) / 13;
        if (gap == 0) gap = 1;
        if (gap == 9 || gap == 10) gap = 11;
        swapped = false;
        for (int i = 0; i + gap < count; ++i) {
            const std::string& a = names[i];
            const std::string& b = names[i + gap];
            if (!a.empty() && !b.empty() && platform::compareNoCase(a.c_str(), b.c_str()) > 0) {
                std::swap(names[i], names[i + gap]);
                swapped = true;
            }
        }
    }
    if (platform::compareNoCase(names[0].c_str(), "DEFAULT") != 0) {
        for (int k = 1; k < count; ++k) {
            if (platform::compareNoCase(names[k].c_str(), "DEFAULT") == 0) {
                const std::string moved = names[k];
                names.erase(names.begin() + k);
                names.insert(names.begin(), moved);
                break;
            }
        }
    }
    for (std::string& name : names) name = name.substr(0, 24);
    return names;
}

TEST(HostDefinitionOrder, EqualsThePlainCombSort) {
    std::mt19937 random(2026);
    const char* stems[] = {"node-", "Node_", "batch-east-01-",          "BATCH-EAST-01-",
                           "a'b",   "ab-",   "ReallyLongCommonPrefix-", "reallylongcommonprefix",
                           "",      "x"};
    const char alphabet[] = "aAbB09-'_.z";
    for (int round = 0; round < 20; ++round) {
        std::vector<std::string> names(200 + round * 37);
        for (std::string& name : names) {
            name = stems[random() % 10];
            const int extra = static_cast<int>(random() % 12);
            for (int i = 0; i < extra; ++i) name += alphabet[random() % (sizeof alphabet - 1)];
        }
        names[random() % names.size()] = "default";
        resetProcessState();
        test::ScriptedSocket socket;
        for (size_t at = 0; at < names.size(); at += 32) {
            const size_t n = std::min<size_t>(32, names.size() - at);
            Bytes body(n * 128, 0);
            for (size_t i = 0; i < n; ++i) {
                std::copy(names[at + i].begin(), names[at + i].end(), body.begin() + 128 * i);
            }
            socket.feed(test::response(test::Layout::extended, body, at + n < names.size()));
        }
        int32_t code = 0;
        int16_t count = 0;
        ASSERT_EQ(tvbase_GetVBHostDefCount(3, "u", 206, &code, &count), 1) << code;
        ASSERT_EQ(count, static_cast<int16_t>(names.size()));
        std::vector<HostDefinitionName> slots(names.size());
        int16_t delivered = 0;
        tvbase_GetVBHostDefData(slots.data(), count, 0, &delivered);
        ASSERT_EQ(delivered, count);
        const std::vector<std::string> expected = expectedOrder(names);
        for (size_t i = 0; i < names.size(); ++i) {
            ASSERT_EQ(std::string(slots[i].name), expected[i]) << "round " << round << " at " << i;
        }
    }
    resetProcessState();
}

}  // namespace
}  // namespace tvbase
