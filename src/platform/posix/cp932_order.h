// The case-insensitive order of code page 932 texts as lstrcmpiA gives it in a
// Japanese locale, as a sort key. Windows reads the text character by character
// (a lead byte and the byte after it are one character, whatever that byte is;
// a lead byte at the end is one too) and lays out levels:
//
//   1. the primary weights (kana by their sound, a kanji by its reading order,
//      full-width Latin with the ASCII letter, the symbols before the digits);
//   2. the accents: the voiced and semi-voiced marks; a separate mark (゛ ﾞ)
//      adds its weight to the character before it;
//   3. the case marks ignoring case leaves: the full width of a Latin letter
//      or a symbol;
//   4. four levels for kana only, in this order: small (ぁ before あ), the
//      repeat marks (plain, iteration mark, prolonged sound), katakana before
//      hiragana, half width before full;
//   5. the bytes that count only to break ties (hyphen, apostrophe, control
//      bytes, a few symbols), by their places.
//
// The repeat marks take their weights from the character before them, past
// separate marks and other repeat marks: after a kana the prolonged sound (ー ｰ)
// repeats its vowel and the iteration marks (ゝ ゞ ヽ ヾ) the kana itself, each
// with its own accent and fourth-level mark; after any other character the mark
// counts as that character again; with nothing before it, last of all.
//
// One header for the Linux backend and for tools/compare_weights/measure932.cpp,
// which fills the same records from LCMapStringA under Wine and holds this order
// against lstrcmpiA before it writes the generated table: the code that ships is
// the code that was measured. Plain C++17, no platform calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace tvbase::platform::cp932 {

enum Kind : uint8_t {
    kPlain,      // primary weights, each with an accent and a case weight
    kKana,       // as kPlain, and one entry of the four kana levels
    kIgnored,    // counts not at all
    kTie,        // counts only to break ties
    kMark,       // a separate accent: adds to the accent before it
    kProlonged,  // ー ｰ: the vowel of the kana before it
    kIteration,  // ゝ ゞ ヽ ヾ 々 ...: the character before it again
};

// The weights of one character as it stands alone.
struct Unit {
    uint8_t kind;
    uint8_t primaryBytes;  // 0 to 4 (two weights of two bytes, or one of three)
    uint8_t primary[4];
    uint8_t accents;  // accent weights, 0 to 2
    uint8_t diacritic[2];
    uint8_t cases;  // case weights, 0 to 2
    uint8_t casing[2];
    // The kana levels (small, repeat, kana, width). Of a repeat mark: its accent
    // after a kana is diacritic[0], the width it gives the prolonged sound
    // extra[3], and the case weight of what it repeats otherwise casing[0].
    uint8_t extra[4];
    // The tie weight of a kTie character; its primary, accent and case weights
    // are those a repeat mark after it takes.
    uint16_t tie;
};

inline constexpr uint8_t kPlainWeight = 2;  // the accent and case weight of a plain character
// The repeat level of a kana, an iteration mark and a prolonged sound.
inline constexpr uint8_t kRepeatPlain = 3, kRepeatIteration = 4, kRepeatProlonged = 5;
inline constexpr uint8_t kVowelMask = 0x87;  // a kana's primary weight to its vowel's

inline bool isLeadByte(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// The levels of a text, each a run of bytes, and the tie entries, in room the
// caller gives: kRoomPerByte bytes a level for each byte of text is enough.
struct Levels {
    static constexpr int kRoomPerByte = 4;  // a tie entry; three-byte weights of one byte
    static constexpr int kLevels = 8;       // primary, accent, case, four kana levels, ties
    explicit Levels(uint8_t* space, int roomPerLevel) : room(roomPerLevel) {
        uint8_t** level[kLevels] = {&primary,  &diacritic, &casing,   &extra[0],
                                    &extra[1], &extra[2],  &extra[3], &ties};
        for (int i = 0; i < kLevels; ++i) *level[i] = space + static_cast<size_t>(i) * roomPerLevel;
    }
    uint8_t *primary, *diacritic, *casing, *extra[4], *ties;
    int room;
    int primaryLength = 0, diacriticLength = 0, caseLength = 0, extraLength = 0, tieLength = 0;
    int place = 0;  // the weights and tie-only characters so far
};

// The room for the levels of a text of length bytes.
inline int levelRoom(size_t length) {
    return static_cast<int>(length) * Levels::kRoomPerByte + Levels::kRoomPerByte;
}

// Lays out text (length bytes, ending early at a NUL) into levels; false when a
// level would not fit (a text far longer than a name). lookup(lead, trail) gives
// the Unit of a character: trail 0 for a single byte or a lead byte at the end.
template <class Lookup>
bool layOut(const Lookup& lookup, const unsigned char* text, size_t length, Levels& out) {
    const Unit* base = nullptr;  // the last character a repeat mark may repeat
    auto room = [&out](int used, int more) { return used + more <= out.room; };
    for (size_t at = 0; at < length && text[at] != 0;) {
        const unsigned char lead = text[at];
        unsigned char trail = 0;
        if (isLeadByte(lead) && at + 1 < length && text[at + 1] != 0) trail = text[at + 1];
        at += trail != 0 ? 2 : 1;
        const Unit& own = lookup(lead, trail);
        Unit resolved;
        const Unit* unit = &own;
        if (own.kind == kProlonged || own.kind == kIteration) {
            if (base == nullptr || base->cases > 1) {
                // Nothing to repeat (or a character of two weights): last of all.
                if (!room(out.primaryLength, 2)) return false;
                out.primary[out.primaryLength++] = 0xFF;
                out.primary[out.primaryLength++] = 0xFF;
                ++out.place;
                continue;
            }
            if (base->kind == kKana) {
                resolved = *base;
                if (own.kind == kProlonged) {
                    resolved.primary[1] = static_cast<uint8_t>(resolved.primary[1] & kVowelMask);
                    resolved.extra[1] = kRepeatProlonged;
                    resolved.extra[3] = own.extra[3];
                } else {
                    resolved.extra[1] = kRepeatIteration;
                }
                resolved.diacritic[0] = own.diacritic[0];
                unit = &resolved;
            } else {
                // Any other character again (a tie-only one as a character of its
                // own), with the mark's case weight.
                resolved = *base;
                resolved.kind = kPlain;
                for (int i = 0; i < resolved.cases; ++i) resolved.casing[i] = own.casing[0];
                unit = &resolved;
            }
        }
        switch (unit->kind) {
            case kIgnored:
                break;
            case kMark:
                if (out.diacriticLength > 0) {
                    out.diacritic[out.diacriticLength - 1] = static_cast<uint8_t>(
                        out.diacritic[out.diacriticLength - 1] + unit->diacritic[0]);
                } else {
                    if (!room(out.diacriticLength, 1)) return false;
                    out.diacritic[out.diacriticLength++] = unit->diacritic[0];
                }
                break;
            case kTie:
                if (!room(out.tieLength, 4)) return false;
                out.ties[out.tieLength++] = static_cast<uint8_t>((0xFFFF - out.place) >> 8);
                out.ties[out.tieLength++] = static_cast<uint8_t>(0xFFFF - out.place);
                out.ties[out.tieLength++] = static_cast<uint8_t>(unit->tie >> 8);
                out.ties[out.tieLength++] = static_cast<uint8_t>(unit->tie);
                ++out.place;
                break;
            default:  // kPlain, kKana
                if (!room(out.primaryLength, unit->primaryBytes) || !room(out.diacriticLength, 2) ||
                    !room(out.caseLength, 2) || !room(out.extraLength, 1)) {
                    return false;
                }
                std::memcpy(out.primary + out.primaryLength, unit->primary, unit->primaryBytes);
                out.primaryLength += unit->primaryBytes;
                for (int i = 0; i < unit->accents; ++i)
                    out.diacritic[out.diacriticLength++] = unit->diacritic[i];
                for (int i = 0; i < unit->cases; ++i)
                    out.casing[out.caseLength++] = unit->casing[i];
                if (unit->kind == kKana) {
                    for (int level = 0; level < 4; ++level)
                        out.extra[level][out.extraLength] = unit->extra[level];
                    ++out.extraLength;
                }
                out.place += unit->cases;
                break;
        }
        if (own.kind != kProlonged && own.kind != kIteration && own.kind != kIgnored &&
            own.kind != kMark) {
            base = &own;
        }
    }
    return true;
}

// The sort key: the levels one after the other, each closed by a 1 (every
// weight is 2 or more, so a shorter run is the lesser), the tie entries last.
// lstrcmpiA counts no plain accent or case weight at the end of its level (a
// separate mark before any weight makes an accent of its own: ゛か and が are
// equal), so none is kept. Returns the key's length, or 0 when it does not fit
// capacity.
// The same key, straight from the text, for a text of ASCII characters of one
// plain weight and tie-only ones (most host names): their primary weights, the
// seven ends (no accent, case or kana weight counts) and the tie entries.
// Returns -1 for any other text.
template <class Lookup>
int plainKey(const Lookup& lookup, const unsigned char* text, size_t length, uint8_t* key,
             int capacity) {
    constexpr size_t kShortText = 127;
    if (length > kShortText) return -1;
    uint8_t ties[4 * kShortText];
    int at = 0, tieLength = 0, place = 0;
    for (size_t i = 0; i < length && text[i] != 0; ++i) {
        if (text[i] >= 0x80) return -1;
        const Unit& u = lookup(text[i], 0);
        if (u.kind == kTie) {
            ties[tieLength++] = static_cast<uint8_t>((0xFFFF - place) >> 8);
            ties[tieLength++] = static_cast<uint8_t>(0xFFFF - place);
            ties[tieLength++] = static_cast<uint8_t>(u.tie >> 8);
            ties[tieLength++] = static_cast<uint8_t>(u.tie);
            ++place;
            continue;
        }
        if (u.kind != kPlain || u.primaryBytes != 2 || u.accents != 1 || u.cases != 1 ||
            u.diacritic[0] != kPlainWeight || u.casing[0] != kPlainWeight) {
            return -1;
        }
        if (at + 2 > capacity) return 0;
        key[at++] = u.primary[0];
        key[at++] = u.primary[1];
        ++place;
    }
    if (at + 7 + tieLength > capacity) return 0;
    std::memset(key + at, 1, 7);
    std::memcpy(key + at + 7, ties, static_cast<size_t>(tieLength));
    return at + 7 + tieLength;
}

template <class Lookup>
int sortKey(const Lookup& lookup, const unsigned char* text, size_t length, uint8_t* key,
            int capacity) {
    if (const int quick = plainKey(lookup, text, length, key, capacity); quick >= 0) return quick;
    // Names are at most 127 bytes; a longer text gets room from the heap.
    constexpr size_t kShortText = 127;
    uint8_t local[Levels::kLevels * (kShortText * Levels::kRoomPerByte + Levels::kRoomPerByte)];
    size_t textBytes = 0;
    while (textBytes < length && text[textBytes] != 0) ++textBytes;
    const int room = levelRoom(textBytes);
    uint8_t* space = local;
    if (textBytes > kShortText) {
        space = new (std::nothrow) uint8_t[static_cast<size_t>(Levels::kLevels) * room];
        if (space == nullptr) return 0;
    }
    struct Release {
        uint8_t* space;
        uint8_t* local;
        ~Release() {
            if (space != local) delete[] space;
        }
    } release{space, local};
    Levels levels(space, room);
    if (!layOut(lookup, text, textBytes, levels)) return 0;
    int accents = levels.diacriticLength, cases = levels.caseLength;
    while (accents > 0 && levels.diacritic[accents - 1] == kPlainWeight) --accents;
    while (cases > 0 && levels.casing[cases - 1] == kPlainWeight) --cases;
    const int total =
        levels.primaryLength + accents + cases + 4 * levels.extraLength + levels.tieLength + 7;
    if (total > capacity) return 0;
    int at = 0;
    auto put = [&](const uint8_t* bytes, int count) {
        std::memcpy(key + at, bytes, static_cast<size_t>(count));
        at += count;
        key[at++] = 1;
    };
    put(levels.primary, levels.primaryLength);
    put(levels.diacritic, accents);
    put(levels.casing, cases);
    for (int level = 0; level < 4; ++level) put(levels.extra[level], levels.extraLength);
    std::memcpy(key + at, levels.ties, static_cast<size_t>(levels.tieLength));
    return at + levels.tieLength;
}

}  // namespace tvbase::platform::cp932
