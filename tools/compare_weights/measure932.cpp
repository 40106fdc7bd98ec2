// Measures the case-insensitive order of the ANSI code page 932 under Windows
// in a Japanese locale (run under Wine: tools/compare_weights/generate.sh) and
// writes what the Linux compare needs to give the same order:
//
//   measure932.exe WEIGHTS_FILE PAIRS_FILE
//
// Every character is read from its sort key (LCMapStringA, LCMAP_SORTKEY |
// NORM_IGNORECASE, the key lstrcmpiA orders by): each single byte, each lead
// byte alone, and each lead byte with every byte after it (Windows reads a lead
// byte and the next byte as one character, valid or not). A key holds the
// primary weights, 1, the accent weights, 1, the case weights, 1, the four kana
// levels (small, FF, repeat, 2, kana type, FF, width, FF), 1, the tie entries
// (FF FF less the place, then two bytes), with plain weights at the end of a
// level left out. How many accent and case weights a character has, and the
// rest of its kana weights, come from keys of the character followed by one
// whose weight on that level is not plain; the repeat marks from keys of あ and
// ｱ followed by the mark.
//
// The order the records give (src/platform/posix/cp932_order.h, the code the
// Linux backend runs) is then held against lstrcmpiA itself: every single byte
// against every character, neighbours among all characters in that order, and
// random texts mixing both widths, the repeat and separate marks, lead bytes
// without a trail, tie-only bytes and ASCII. Nothing is written unless every
// comparison agrees. WEIGHTS_FILE is the table, as C++; PAIRS_FILE a table of
// random pairs with lstrcmpiA's answer, which the tests run on both builds.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../../src/platform/posix/cp932_order.h"

using tvbase::platform::cp932::Unit;
namespace cp932 = tvbase::platform::cp932;

namespace {

using Bytes = std::vector<unsigned char>;

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "measure932: %s (", what);
    for (unsigned char c : text) std::fprintf(stderr, "%02X", c);
    std::fprintf(stderr, ")\n");
    std::exit(1);
}

Bytes sortKey(const std::string& text) {
    unsigned char key[4096];
    const int length =
        LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_SORTKEY | NORM_IGNORECASE, text.data(),
                     static_cast<int>(text.size()), reinterpret_cast<char*>(key), sizeof key);
    if (length <= 0) fail("no sort key", text);
    return Bytes(key, key + length);
}

// A key's levels as it has them (plain weights at the ends left out).
struct Parsed {
    Bytes primary, diacritic, casing, extra[4], ties;
    bool kana = false;  // the kana levels are there (a kana, even with plain weights)
};

Parsed parse(const std::string& text) {
    const Bytes key = sortKey(text);
    Parsed out;
    size_t at = 0;
    auto until = [&](Bytes& into, unsigned char end) {
        while (at < key.size() && key[at] != end) into.push_back(key[at++]);
        if (at >= key.size()) fail("a level without its end", text);
        ++at;
    };
    until(out.primary, 1);
    until(out.diacritic, 1);
    until(out.casing, 1);
    Bytes kana;
    until(kana, 1);
    if (!kana.empty()) {
        out.kana = true;
        size_t k = 0;
        const unsigned char ends[4] = {0xFF, 2, 0xFF, 0xFF};
        for (int level = 0; level < 4; ++level) {
            while (k < kana.size() && kana[k] != ends[level]) out.extra[level].push_back(kana[k++]);
            if (k >= kana.size()) fail("a kana level without its end", text);
            ++k;
        }
        if (k != kana.size()) fail("more than four kana levels", text);
    }
    if (key.back() != 0) fail("a key that does not end in 0", text);
    out.ties.assign(key.begin() + static_cast<std::ptrdiff_t>(at), key.end() - 1);
    return out;
}

// The plain value of each kana level: normal size, no repeat, hiragana, full width.
constexpr unsigned char kKanaPlain[4] = {0xE4, cp932::kRepeatPlain, 0xE4, 0xC5};

std::string unitText(int lead, int trail) {
    std::string text(1, static_cast<char>(lead));
    if (trail != 0) text += static_cast<char>(trail);
    return text;
}

// The last entries of a level in a key of the character followed by a probe
// whose weight there is not plain: the character's own entries, untrimmed.
Bytes ownEntries(const Bytes& level, unsigned char probeWeight, const std::string& text) {
    if (level.empty() || level.back() != probeWeight) fail("a probe's weight is not last", text);
    return Bytes(level.begin(), level.end() - 1);
}

const std::string kProbeAccent = "\x83\x4B";  // ガ: accent 3
const std::string kProbeCase = "\x82\x60";    // Ａ: case 3 (full width)

Unit readUnit(int lead, int trail) {
    const std::string text = unitText(lead, trail);
    const Parsed alone = parse(text);
    Unit u{};
    const bool kanaAlone = alone.kana;
    if (alone.primary.size() == 2 && alone.primary[0] == 0xFF && alone.primary[1] == 0xFF) {
        // A repeat mark: what it makes after a kana.
        const Parsed after = parse("\x82\xA0" + text);  // あ
        const Parsed half = parse("\xB1" + text);       // ｱ
        if (after.extra[1].size() != 2) fail("a repeat mark without a repeat weight", text);
        const unsigned char repeat = after.extra[1][1];
        if (repeat != cp932::kRepeatIteration && repeat != cp932::kRepeatProlonged) {
            fail("an unexpected repeat weight", text);
        }
        u.kind = repeat == cp932::kRepeatProlonged ? cp932::kProlonged : cp932::kIteration;
        u.diacritic[0] = after.diacritic.size() >= 2 ? after.diacritic[1] : cp932::kPlainWeight;
        u.extra[3] = half.extra[3].size() >= 2 ? half.extra[3][1] : kKanaPlain[3];
        // After any other character: that character's weights with this case weight.
        const Parsed full = parse(kProbeCase + text);
        if (full.casing.empty() || full.casing[0] != 3 || full.casing.size() > 2) {
            fail("a repeat mark after a full-width letter unexpectedly", text);
        }
        u.cases = 1;
        u.casing[0] = full.casing.size() == 2 ? full.casing[1] : cp932::kPlainWeight;
        return u;
    }
    if (alone.primary.empty()) {
        if (alone.diacritic.empty() && alone.casing.empty() && !kanaAlone && alone.ties.empty()) {
            u.kind = cp932::kIgnored;
        } else if (alone.diacritic.empty() && alone.casing.empty() && !kanaAlone &&
                   alone.ties.size() == 4 && alone.ties[0] == 0xFF && alone.ties[1] == 0xFF) {
            u.kind = cp932::kTie;
            u.tie = static_cast<uint16_t>(alone.ties[2] << 8 | alone.ties[3]);
            // A repeat mark after it repeats it as a character of its own.
            const Parsed repeated = parse(text + "\x81\x5B");  // ー
            if (repeated.primary.size() != 2 || repeated.diacritic.size() > 1 ||
                repeated.casing.size() > 1 || repeated.kana) {
                fail("a tie-only character repeated unexpectedly", text);
            }
            u.primaryBytes = 2;
            std::copy(repeated.primary.begin(), repeated.primary.end(), u.primary);
            u.accents = u.cases = 1;
            u.diacritic[0] =
                repeated.diacritic.empty() ? cp932::kPlainWeight : repeated.diacritic[0];
            u.casing[0] = repeated.casing.empty() ? cp932::kPlainWeight : repeated.casing[0];
        } else if (alone.diacritic.size() == 1 && alone.casing.empty() && !kanaAlone &&
                   alone.ties.empty()) {
            u.kind = cp932::kMark;
            u.diacritic[0] = alone.diacritic[0];
        } else {
            fail("a character without primary weights of an unexpected kind", text);
        }
        return u;
    }
    if (!alone.ties.empty()) fail("primary weights and a tie entry", text);
    if (alone.primary.size() > 4) fail("more than four bytes of primary weights", text);
    u.kind = kanaAlone ? cp932::kKana : cp932::kPlain;
    u.primaryBytes = static_cast<uint8_t>(alone.primary.size());
    std::copy(alone.primary.begin(), alone.primary.end(), u.primary);
    const Bytes accents = ownEntries(parse(text + kProbeAccent).diacritic, 3, text);
    const Bytes cases = ownEntries(parse(text + kProbeCase).casing, 3, text);
    if (accents.size() > 2 || cases.size() > 2) fail("more than two accent or case weights", text);
    u.accents = static_cast<uint8_t>(accents.size());
    u.cases = static_cast<uint8_t>(cases.size());
    std::copy(accents.begin(), accents.end(), u.diacritic);
    std::copy(cases.begin(), cases.end(), u.casing);
    for (unsigned char w : accents) {
        if (w < cp932::kPlainWeight) fail("an accent weight below the plain one", text);
    }
    for (unsigned char w : cases) {
        if (w < cp932::kPlainWeight) fail("a case weight below the plain one", text);
    }
    for (unsigned char w : alone.primary) {
        if (w < 2) fail("a primary weight byte below 2", text);
    }
    if (kanaAlone) {
        if (u.cases != 1) fail("a kana of more than one weight", text);
        for (int level = 0; level < 4; ++level) {
            if (alone.extra[level].size() > 1) fail("a kana with more than one kana entry", text);
            u.extra[level] = alone.extra[level].empty() ? kKanaPlain[level] : alone.extra[level][0];
        }
    }
    return u;
}

// Every character: [0][b] the single bytes and the lead bytes alone, [lead][trail].
std::vector<Unit> units(256 * 256);
Unit& unitAt(int lead, int trail) {
    return units[static_cast<size_t>(trail == 0 ? lead : lead << 8 | trail)];
}

struct Lookup {
    const Unit& operator()(unsigned char lead, unsigned char trail) const {
        return units[static_cast<size_t>(trail == 0 ? lead : lead << 8 | trail)];
    }
};

int sign(int v) {
    return (v > 0) - (v < 0);
}

Bytes linuxKey(const std::string& text) {
    uint8_t key[8192];
    const int length = cp932::sortKey(Lookup{}, reinterpret_cast<const unsigned char*>(text.data()),
                                      text.size(), key, sizeof key);
    if (length <= 0) fail("the table makes no key", text);
    return Bytes(key, key + length);
}

int keyOrder(const Bytes& a, const Bytes& b) {
    const size_t common = std::min(a.size(), b.size());
    if (const int c = std::memcmp(a.data(), b.data(), common); c != 0) return sign(c);
    return (a.size() > b.size()) - (a.size() < b.size());
}

long checked = 0, disagree = 0;
void check(const std::string& a, const std::string& b, const Bytes& ka, const Bytes& kb) {
    ++checked;
    const int windows = sign(lstrcmpiA(a.c_str(), b.c_str()));
    if (windows != keyOrder(ka, kb)) {
        if (++disagree <= 20) {
            std::fprintf(stderr, "differ: ");
            for (unsigned char c : a) std::fprintf(stderr, "%02X", c);
            std::fprintf(stderr, " vs ");
            for (unsigned char c : b) std::fprintf(stderr, "%02X", c);
            std::fprintf(stderr, ": lstrcmpiA %d, table %d\n", windows, keyOrder(ka, kb));
            if (std::getenv("MEASURE_DEBUG")) {
                for (const Bytes* k : {&ka, &kb}) {
                    std::fprintf(stderr, "   ");
                    for (unsigned char c : *k) std::fprintf(stderr, " %02X", c);
                    std::fprintf(stderr, "\n");
                }
            }
        }
    }
}

unsigned long seed = 932;
unsigned next() {
    seed = seed * 1103515245UL + 12345UL;
    return static_cast<unsigned>(seed >> 8) & 0xFFFFFF;
}

// One character of a random text, from the kinds that matter to the order.
std::string randomCharacter() {
    static const char* const marks[] = {"\x81\x5B", "\xB0",     "\x81\x52", "\x81\x53", "\x81\x54",
                                        "\x81\x55", "\x81\x56", "\x81\x57", "\x81\x58", "\xDE",
                                        "\xDF",     "\x81\x4A", "\x81\x4B", "-",        "'",
                                        "\x81\x5D", "\x81\x7C", "\\",       "_",        "~"};
    static const char* const ascii = "aAbBzZ09_. -'\\}~";
    auto in = [](int from, int to) { return from + static_cast<int>(next() % (to - from + 1)); };
    switch (next() % 12) {
        case 0:
            return marks[next() % (sizeof marks / sizeof marks[0])];
        case 1:
        case 2:
            return std::string(1, ascii[next() % std::strlen(ascii)]);
        case 3:
            return std::string(1, static_cast<char>(in(0xA1, 0xDF)));  // half-width katakana
        case 4:
            return unitText(0x82, in(0x9F, 0xF1));  // hiragana
        case 5:
            return unitText(0x83, in(0x40, 0x96));  // katakana
        case 6:
            return unitText(in(0x88, 0x9F), in(0x40, 0xFC));  // kanji
        case 7:
            return unitText(0x81, in(0x40, 0xFC));  // symbols
        case 8:
            return unitText(0x82, in(0x4F, 0x9A));  // full-width digits and letters
        case 9: {                                   // any lead byte with any byte after it
            const int lead = next() % 2 ? in(0x81, 0x9F) : in(0xE0, 0xFC);
            return unitText(lead, in(1, 255));
        }
        case 10:
            return std::string(1,
                               static_cast<char>(in(1, 255)));  // any byte (a lead: with the next)
        default:
            return unitText(next() % 2 ? 0x82 : 0x83, in(0x40, 0xFC));
    }
}

std::string randomText(const std::string* like) {
    if (like != nullptr && next() % 2) {  // a close variant: one character changed, put in or cut
        std::string text = *like;
        const size_t at = text.empty() ? 0 : next() % (text.size() + 1);
        switch (next() % 3) {
            case 0:
                text.insert(at, randomCharacter());
                break;
            case 1:
                if (!text.empty()) text.erase(std::min(at, text.size() - 1), 1);
                break;
            default:
                text = text.substr(0, at) + randomCharacter();
        }
        return text;
    }
    std::string text;
    for (int n = static_cast<int>(next() % 9); n > 0; --n) text += randomCharacter();
    if (next() % 8 == 0) text += static_cast<char>(0x81 + next() % 0x1F);  // a lead byte at the end
    return text;
}

void writeHex(FILE* out, const std::string& text) {
    std::fputc('"', out);
    for (unsigned char c : text) std::fprintf(out, "\\x%02X", c);
    std::fputc('"', out);
}

void writeUnit(FILE* out, const Unit& u) {
    std::fprintf(out, "{%d,%d,{%d,%d,%d,%d},%d,{%d,%d},%d,{%d,%d},{%d,%d,%d,%d},%d}", u.kind,
                 u.primaryBytes, u.primary[0], u.primary[1], u.primary[2], u.primary[3], u.accents,
                 u.diacritic[0], u.diacritic[1], u.cases, u.casing[0], u.casing[1], u.extra[0],
                 u.extra[1], u.extra[2], u.extra[3], u.tie);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: measure932.exe WEIGHTS_FILE PAIRS_FILE [RANDOM_PAIRS]\n");
        return 2;
    }
    if (GetACP() != 932) fail("the ANSI code page is not 932", "");
    std::vector<int> all;  // every character, as an index into units
    for (int b = 1; b < 256; ++b) {
        all.push_back(b);
        if (!cp932::isLeadByte(static_cast<unsigned char>(b))) {
            unitAt(b, 0) = readUnit(b, 0);
            continue;
        }
        for (int t = 1; t < 256; ++t) {
            unitAt(b, t) = readUnit(b, t);
            all.push_back(b << 8 | t);
        }
        // A lead byte at the end: no byte can follow it in a probe, so it takes
        // the record of a character whose key it shares (the default character).
        const Bytes alone = sortKey(unitText(b, 0));
        int same = 0;
        for (int t = 1; t < 256 && same == 0; ++t) {
            if (sortKey(unitText(b, t)) == alone) same = t;
        }
        if (same == 0) fail("a lead byte alone like no character", unitText(b, 0));
        unitAt(b, 0) = unitAt(b, same);
    }
    auto textOf = [](int index) {
        return index < 256 ? unitText(index, 0) : unitText(index >> 8, index & 0xFF);
    };
    int kinds[8] = {};
    for (int index : all) ++kinds[units[static_cast<size_t>(index)].kind];
    std::fprintf(stderr,
                 "measure932: %zu characters: %d plain, %d kana, %d ignored, %d tie-only, %d "
                 "separate accents, %d prolonged sound marks, %d iteration marks\n",
                 all.size(), kinds[0], kinds[1], kinds[2], kinds[3], kinds[4], kinds[5], kinds[6]);

    // The table's own keys of single characters are Windows' keys with plain
    // weights at the ends left out, so they must order as Windows' keys do.
    std::vector<Bytes> keys(65536);
    for (int index : all) keys[static_cast<size_t>(index)] = linuxKey(textOf(index));
    // Every single byte against every character.
    for (int b = 1; b < 256; ++b) {
        for (int index : all) {
            check(textOf(b), textOf(index), keys[static_cast<size_t>(b)],
                  keys[static_cast<size_t>(index)]);
        }
    }
    // Every character against its neighbours in the table's order.
    std::vector<int> sorted = all;
    std::stable_sort(sorted.begin(), sorted.end(), [&](int a, int b) {
        return keyOrder(keys[static_cast<size_t>(a)], keys[static_cast<size_t>(b)]) < 0;
    });
    for (size_t i = 0; i + 1 < sorted.size(); ++i) {
        for (size_t j = i + 1; j < std::min(sorted.size(), i + 3); ++j) {
            check(textOf(sorted[i]), textOf(sorted[j]), keys[static_cast<size_t>(sorted[i])],
                  keys[static_cast<size_t>(sorted[j])]);
            check(textOf(sorted[j]), textOf(sorted[i]), keys[static_cast<size_t>(sorted[j])],
                  keys[static_cast<size_t>(sorted[i])]);
        }
    }
    // Every character followed and preceded by each repeat mark and each
    // separate accent, against texts it may fall among.
    std::vector<std::string> followers;
    for (int index : all) {
        const int kind = units[static_cast<size_t>(index)].kind;
        if (kind == cp932::kProlonged || kind == cp932::kIteration || kind == cp932::kMark) {
            followers.push_back(textOf(index));
        }
    }
    for (int index : all) {
        const std::string base = textOf(index);
        if (index >= 256 && (index & 0xFF) == 0) continue;
        if (index < 256 && cp932::isLeadByte(static_cast<unsigned char>(index))) continue;
        const std::string others[] = {base,       base + base,       base + "\x81\x45",
                                      base + "a", base + "\x83\x41", base + "\xB1"};
        for (const std::string& follower : followers) {
            for (const std::string& text : {base + follower, follower + base}) {
                const Bytes key = linuxKey(text);
                for (const std::string& other : others) check(text, other, key, linuxKey(other));
            }
        }
    }
    const long singles = checked, singleDisagree = disagree;
    std::fprintf(stderr,
                 "measure932: %ld comparisons of single characters and of a character beside a "
                 "mark, %ld differ\n",
                 singles, singleDisagree);
    const int randomPairs = argc > 3 ? std::atoi(argv[3]) : 300000;
    for (int i = 0; i < randomPairs; ++i) {
        const std::string a = randomText(nullptr);
        const std::string b = randomText(&a);
        check(a, b, linuxKey(a), linuxKey(b));
    }
    std::fprintf(stderr, "measure932: %ld comparisons of random texts, %ld differ\n",
                 checked - singles, disagree - singleDisagree);
    if (disagree != 0) return 1;

    FILE* weights = std::fopen(argv[1], "w");
    FILE* pairs = std::fopen(argv[2], "w");
    if (weights == nullptr || pairs == nullptr) fail("cannot write the output", "");
    // Distinct records once, then an index a character.
    std::vector<Unit> pool;
    std::map<std::string, int> seen;
    std::vector<int> indexOf(65536, 0);
    for (int index = 0; index < 65536; ++index) {
        const Unit& u = units[static_cast<size_t>(index)];
        const std::string bytes(reinterpret_cast<const char*>(&u), sizeof u);
        const auto found = seen.emplace(bytes, static_cast<int>(pool.size()));
        if (found.second) pool.push_back(u);
        indexOf[static_cast<size_t>(index)] = found.first->second;
    }
    std::fprintf(
        weights,
        "// Generated by tools/compare_weights/measure932.cpp under Wine (code page 932,\n"
        "// ja-JP): bash tools/compare_weights/generate.sh writes it anew. Do not edit.\n"
        "// The weights of every character as it stands alone (cp932_order.h says what\n"
        "// they mean): kUnits holds each distinct record once; kSingle the index of\n"
        "// each single byte (a lead byte: alone, at the end of a text), kDouble of each\n"
        "// lead byte with each byte after it, by lead byte in the order of kLeadRow.\n"
        "// A record: kind, primary bytes and weights, accents and weights, cases and\n"
        "// weights, the kana levels, the tie weight.\n"
        "// clang-format off\n"
        "#pragma once\n\n#include <cstdint>\n\n#include \"platform/posix/cp932_order.h\"\n\n"
        "namespace tvbase::platform::cp932 {\n\n"
        "inline constexpr Unit kUnits[%zu] = {\n",
        pool.size());
    for (size_t p = 0; p < pool.size(); ++p) {
        std::fputs(p % 2 == 0 ? "    " : " ", weights);
        writeUnit(weights, pool[p]);
        std::fputs(p % 2 == 0 && p + 1 < pool.size() ? "," : ",\n", weights);
    }
    std::fprintf(weights, "};\n\ninline constexpr uint16_t kSingle[256] = {\n");
    for (int b = 0; b < 256; b += 16) {
        std::fputs("   ", weights);
        for (int i = b; i < b + 16; ++i)
            std::fprintf(weights, " %d,", indexOf[static_cast<size_t>(i)]);
        std::fprintf(weights, "  // 0x%02X\n", b);
    }
    std::fprintf(weights,
                 "};\n\n// 0 for a byte that is no lead byte, else its row in kDouble plus 1.\n"
                 "inline constexpr uint8_t kLeadRow[256] = {\n");
    int row = 0;
    for (int b = 0; b < 256; b += 16) {
        std::fputs("   ", weights);
        for (int i = b; i < b + 16; ++i) {
            std::fprintf(weights, " %d,",
                         cp932::isLeadByte(static_cast<unsigned char>(i)) ? ++row : 0);
        }
        std::fprintf(weights, "  // 0x%02X\n", b);
    }
    std::fprintf(weights, "};\n\ninline constexpr uint16_t kDouble[%d][256] = {\n", row);
    for (int lead = 0; lead < 256; ++lead) {
        if (!cp932::isLeadByte(static_cast<unsigned char>(lead))) continue;
        std::fprintf(weights, "    {  // 0x%02X\n", lead);
        for (int t = 0; t < 256; t += 16) {
            std::fputs("       ", weights);
            for (int i = t; i < t + 16; ++i) {
                std::fprintf(weights, " %d,",
                             indexOf[static_cast<size_t>(i == 0 ? 0 : lead << 8 | i)]);
            }
            std::fputs("\n", weights);
        }
        std::fputs("    },\n", weights);
    }
    std::fprintf(weights, "};\n// clang-format on\n\n}  // namespace tvbase::platform::cp932\n");

    std::fprintf(
        pairs,
        "// Generated by tools/compare_weights/measure932.cpp under Wine (code page 932,\n"
        "// ja-JP): random pairs of texts and the sign of lstrcmpiA over them. Do not edit.\n");
    seed = 27;
    for (int i = 0; i < 3000; ++i) {
        const std::string a = randomText(nullptr);
        const std::string b = randomText(&a);
        std::fputs("{", pairs);
        writeHex(pairs, a);
        std::fputs(", ", pairs);
        writeHex(pairs, b);
        std::fprintf(pairs, ", %d},\n", sign(lstrcmpiA(a.c_str(), b.c_str())));
    }
    std::fclose(weights);
    std::fclose(pairs);
    return 0;
}
