// The byte loop and the vector form of the Linux sort key give the same result
// for every text, length and room, and neither reads past the text's length nor
// writes past the room it is given.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/sort_key.h"

namespace tvbase {
namespace {

using KeyFunction = int (*)(const char*, int, uint8_t*, int);

struct Made {
    int result;
    std::vector<uint8_t> key;  // the result's bytes
    bool spilled;              // a byte written past the room
};

constexpr uint8_t kGuard = 0xA5;
constexpr int kGuardBytes = 64;

Made make(KeyFunction f, const char* text, int length, int capacity) {
    std::vector<uint8_t> room(static_cast<size_t>(capacity) + kGuardBytes, kGuard);
    Made made{f(text, length, room.data(), capacity), {}, false};
    if (made.result > 0) {
        made.key.assign(room.begin(), room.begin() + std::min(made.result, capacity));
    }
    for (size_t at = static_cast<size_t>(capacity); at < room.size(); ++at) {
        made.spilled = made.spilled || room[at] != kGuard;
    }
    return made;
}

std::string shown(const std::string& text) {
    std::string out;
    char hex[8];
    for (unsigned char c : text) {
        std::snprintf(hex, sizeof hex, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
        out += hex;
    }
    return out;
}

// A text as host names are made, or any bytes at all, with the cases that matter
// to the key mixed in: runs of hyphens and apostrophes, a NUL inside the length,
// and lengths past one vector and past the last place an ignored byte may have.
struct Case {
    std::string text;
    int length;  // -1: up to the NUL
    int capacity;
};

Case drawCase(std::mt19937& random) {
    const char nameBytes[] = "abcxyzABCXYZ0189_. -'-'--''";
    auto below = [&](unsigned n) { return static_cast<int>(random() % n); };
    int size = below(128);
    if (below(8) == 0) size = below(320);
    const int kind = below(4);
    std::string text;
    for (int i = 0; i < size; ++i) {
        if (kind == 0) {
            text += static_cast<char>(1 + below(255));
        } else if (kind == 3 && below(6) == 0) {
            text.append(static_cast<size_t>(1 + below(6)), below(2) ? '-' : '\'');
        } else {
            text += nameBytes[below(sizeof nameBytes - 1)];
        }
    }
    text.resize(static_cast<size_t>(size));  // runs may have gone past it
    if (size > 0 && below(5) == 0) text[static_cast<size_t>(below(size))] = '\0';
    const int length = below(6) == 0 ? -1 : size;
    // Around the key's own length where the room decides, anywhere up to 300
    // otherwise.
    int capacity = below(301);
    if (below(2) == 0) {
        uint8_t full[platform::kNoCaseSortKeyCapacity];
        const int needed = platform::sort_key::byByte(text.c_str(), length, full, sizeof full);
        capacity = std::max(0, needed + below(5) - 2);
    }
    return {text, length, capacity};
}

void expectSame(KeyFunction f, KeyFunction oracle, const Case& c, int index) {
    const Made got = make(f, c.text.data(), c.length, c.capacity);
    const Made want = make(oracle, c.text.data(), c.length, c.capacity);
    ASSERT_EQ(got.result, want.result) << "case " << index << ": '" << shown(c.text)
                                       << "' length " << c.length << " capacity " << c.capacity;
    ASSERT_EQ(got.key, want.key) << "case " << index << ": '" << shown(c.text) << "'";
    ASSERT_FALSE(got.spilled) << "case " << index << " wrote past capacity " << c.capacity;
    ASSERT_FALSE(want.spilled) << "case " << index;
}

// The edges of the key's contract, on either function.
void checkEdges(KeyFunction f) {
    const struct {
        const char* text;
        int length;
        int capacity;
        const char* same;  // the text whose full key this is, or nullptr for none (0)
    } cases[] = {
        {"", 0, 2, ""},
        {"", 0, 1, nullptr},                 // even the empty key needs its two 0s
        {"abc", 3, 5, "abc"},                // exactly the room
        {"abc", 3, 4, nullptr},              // one byte short
        {"a-b", 3, 6, "a-b"},                // the pair fits exactly
        {"a-b", 3, 5, nullptr},              // ... or not
        {"\xC9t\xE9", 3, 8, "\xE9T\xC9"},       // accents: weights, 0, accents, 0
        {"\xC9t\xE9", 3, 7, nullptr},
        {"ab\0cd", 5, 10, "ab"},             // the NUL ends the text
        {"ab\0--", 5, 10, "ab"},             // ... also its ignored bytes
        {"Host-01", -1, 20, "HOST-01"},      // up to the NUL
        {"Host-01", 4, 20, "host"},          // the length cuts first
    };
    for (const auto& c : cases) {
        const Made got = make(f, c.text, c.length, c.capacity);
        if (c.same == nullptr) {
            EXPECT_EQ(got.result, 0) << "'" << c.text << "' capacity " << c.capacity;
        } else {
            const Made want = make(platform::sort_key::byByte, c.same, -1, 300);
            EXPECT_EQ(got.result, want.result) << "'" << c.text << "'";
            EXPECT_EQ(got.key, want.key) << "'" << c.text << "'";
        }
        EXPECT_FALSE(got.spilled) << "'" << c.text << "'";
    }
    // A null text is the empty one, whatever its length says.
    EXPECT_EQ(make(f, nullptr, 5, 10).key, make(f, "", 0, 10).key);
    EXPECT_EQ(make(f, nullptr, -1, 10).key, make(f, "", 0, 10).key);
    // An ignored byte at place 254 still has a pair; one at 255 has none.
    std::string text(255, 'a');
    text[254] = '-';
    EXPECT_EQ(make(f, text.data(), 255, 300).result, 254 + 2 + 2);
    text += '\'';
    EXPECT_EQ(make(f, text.data(), 256, 300).result, 0);
    // ... unless the text has ended before it.
    text[200] = '\0';
    EXPECT_EQ(make(f, text.data(), 256, 300).result, 200 + 2);
}

void checkAgainstByteLoop(KeyFunction f) {
    std::mt19937 random(1717);
    for (int t = 0; t < 100000; ++t) {
        const Case c = drawCase(random);
        expectSame(f, platform::sort_key::byByte, c, t);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// A text that ends at the end of a readable page, and a key whose room ends at
// the end of a writable one: a load or store beyond them faults.
void checkAtPageEnd(KeyFunction f) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    struct Pages {
        void* at;
        size_t size;
        ~Pages() {
            if (at != MAP_FAILED) munmap(at, size);
        }
    } pages{mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0),
            4 * page};
    ASSERT_NE(pages.at, MAP_FAILED);
    auto* base = static_cast<uint8_t*>(pages.at);
    ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
    ASSERT_EQ(mprotect(base + 3 * page, page, PROT_NONE), 0);
    char* textEnd = reinterpret_cast<char*>(base + page);
    uint8_t* keyEnd = base + 3 * page;
    for (int length = 0; length <= 200; ++length) {
        char* text = textEnd - length;
        for (int i = 0; i < length; ++i) text[i] = "ab-Z9'"[i % 6];
        uint8_t key[platform::kNoCaseSortKeyCapacity];
        const int full = platform::sort_key::byByte(text, length, key, sizeof key);
        ASSERT_GT(full, 0);
        for (const int capacity : {full, full - 1, length / 2}) {
            if (capacity < 0) continue;
            const int result = f(text, length, keyEnd - capacity, capacity);
            ASSERT_EQ(result, capacity == full ? full : 0) << "length " << length;
            if (result > 0) {
                ASSERT_EQ(std::memcmp(keyEnd - capacity, key, static_cast<size_t>(full)), 0);
            }
        }
    }
}

TEST(SortKey, ByteLoopEdges) {
    checkEdges(platform::sort_key::byByte);
    checkAtPageEnd(platform::sort_key::byByte);
}

// Whatever form noCaseSortKey uses here, it keeps to the same edges.
TEST(SortKey, ChosenFormEdges) {
    checkEdges(platform::noCaseSortKey);
    checkAtPageEnd(platform::noCaseSortKey);
}

// Code page 932: a key is made whole or not at all (0 when the room is short,
// never a byte past it), no byte past the text's length is read (a lead byte
// last within it is a character alone, whatever follows), a NUL ends the text,
// and the key of any text of up to 127 bytes fits the key room, the most bytes
// a character gives (a half-width kana) included.
TEST(SortKey, CodePage932KeepsToTheTextAndTheRoom) {
    const KeyFunction f = platform::sort_key::codePage932;
    const char* const pieces[] = {"\x82\xA0", "\x83\x41", "\xB1",     "\xB6\xDE", "\x81\x5B",
                                  "\xB0",     "\x81\x54", "\x81\x4A", "\x88\x9F", "\x81",
                                  "\xF0\x40", "\x81\x20", "-",        "'",        "a",
                                  "Z",        "\\",       "\x82\x60", "\xA0",     "\xFD"};
    std::mt19937 random(932);
    for (int t = 0; t < 20000; ++t) {
        std::string text;
        const int count = static_cast<int>(random() % (t % 10 == 0 ? 160 : 40));
        for (int i = 0; i < count; ++i) {
            text += random() % 4 ? pieces[random() % (sizeof pieces / sizeof pieces[0])]
                                 : std::string(1, static_cast<char>(1 + random() % 255));
        }
        if (!text.empty() && random() % 5 == 0) text[random() % text.size()] = '\0';
        const int length = random() % 6 == 0 ? -1 : static_cast<int>(text.size());
        const int room = 8 * static_cast<int>(text.size()) + 16;
        const Made whole = make(f, text.data(), length, room);
        ASSERT_GT(whole.result, 0) << shown(text);
        ASSERT_FALSE(whole.spilled);
        if (text.size() <= 127) {
            ASSERT_LE(whole.result, platform::kNoCaseSortKeyCapacity) << shown(text);
        }
        for (const int capacity :
             {whole.result, whole.result - 1, static_cast<int>(random() % 64)}) {
            if (capacity < 0) continue;
            const Made got = make(f, text.data(), length, capacity);
            ASSERT_EQ(got.result, capacity >= whole.result ? whole.result : 0) << shown(text);
            ASSERT_FALSE(got.spilled) << shown(text) << " capacity " << capacity;
            if (got.result > 0) {
                ASSERT_EQ(got.key, whole.key);
            }
        }
    }
    // A NUL within the length ends the text; a null text is the empty one.
    EXPECT_EQ(make(f, "\x82\xA0\0\x82\xA2", 5, 64).key, make(f, "\x82\xA0", -1, 64).key);
    EXPECT_EQ(make(f, nullptr, 5, 64).key, make(f, "", 0, 64).key);
    // The longest keys of 127 bytes fit.
    for (const char* one : {"\xB1", "-", "\xB0", "\xA0"}) {
        const std::string text(127, one[0]);
        const Made made = make(f, text.data(), 127, platform::kNoCaseSortKeyCapacity);
        EXPECT_GT(made.result, 0) << shown(one);
        EXPECT_FALSE(made.spilled);
    }
    const std::string kanaAndMark = std::string("\xB1") + std::string(126, '\xB0');
    EXPECT_GT(make(f, kanaAndMark.data(), 127, platform::kNoCaseSortKeyCapacity).result, 0);

    // At the end of a readable page, with a lead byte last: nothing beyond is read.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    struct Pages {
        void* at;
        size_t size;
        ~Pages() {
            if (at != MAP_FAILED) munmap(at, size);
        }
    } pages{mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0),
            2 * page};
    ASSERT_NE(pages.at, MAP_FAILED);
    auto* base = static_cast<uint8_t*>(pages.at);
    ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
    char* textEnd = reinterpret_cast<char*>(base + page);
    for (int length = 1; length <= 200; ++length) {
        char* text = textEnd - length;
        for (int i = 0; i < length; ++i) text[i] = "\x82\xA0\xB1-a\x81"[i % 6];
        text[length - 1] = '\x88';  // a lead byte at the very end
        const Made made = make(f, text, length, 8 * length + 16);
        ASSERT_GT(made.result, 0) << "length " << length;
        const std::string copy(text, static_cast<size_t>(length));
        ASSERT_EQ(made.key, make(f, copy.c_str(), -1, 8 * length + 16).key) << "length " << length;
    }
}

#ifdef TVBASE_SORT_KEY_VECTOR
TEST(SortKey, VectorFormMatchesTheByteLoop) {
    if (!platform::sort_key::vectorSupported()) {
        GTEST_SKIP() << "this processor lacks AVX-512 VBMI2: only the byte loop is checked";
    }
    checkEdges(platform::sort_key::byVector);
    checkAtPageEnd(platform::sort_key::byVector);
    checkAgainstByteLoop(platform::sort_key::byVector);
}
#endif

}  // namespace
}  // namespace tvbase
