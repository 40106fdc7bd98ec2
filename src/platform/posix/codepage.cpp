// POSIX backend: the ANSI code page, its byte classes and MultiByteToWideChar /
// WideCharToMultiByte(CP_UTF8).
//
// The code page is $TVBASE_CODEPAGE when set, else taken from the locale
// variables as Wine takes it (ja_* 932, zh_CN 936, ko_* 949, zh_TW 950,
// otherwise 1252). It is read at every call, so a process may change it.
// iconv converts character by character, so that sequences Windows accepts
// but iconv refuses can be given Windows' answer instead of failing the text.
#include "platform/codepage.h"
#include "platform/posix/codepage.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace tvbase::platform {
namespace {

// Turns code-page text into UTF-16 and UTF-16 into UTF-8, and classifies single bytes of the
// current code page. multiByteToWideChar fixes the page once per call, then walks the text:
// isLeadByte decides whether one or two bytes form a character, convertOne asks iconv, and
// windowsOnlySingle and defaultCharacter supply the answer when iconv has none. wideCharToUtf8 is
// plain bit arithmetic and depends on neither iconv nor the code page. Both converters only count
// when the output pointer is null, and return 0 on failure.
constexpr int kDefaultCodePage = 1252;

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The first non-empty variable decides alone, even if its value is not recognised: LC_ALL=C with
// LANG=ja_JP gives 1252, not 932.
int codePageFromLocale() {
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    if (locale == nullptr) return kDefaultCodePage;
    if (startsWith(locale, "ja_") || std::strcmp(locale, "ja") == 0) return 932;
    if (startsWith(locale, "zh_CN")) return 936;
    if (startsWith(locale, "ko_") || std::strcmp(locale, "ko") == 0) return 949;
    if (startsWith(locale, "zh_TW")) return 950;
    return kDefaultCodePage;
}

int ansiCodePage() {
    const char* setting = std::getenv("TVBASE_CODEPAGE");
    if (setting != nullptr && *setting != '\0') {
        char* end = nullptr;
        const long value = std::strtol(setting, &end, 10);
        // The whole setting must be a decimal number from 1 to 65535. "932x" or "70000" is ignored
        // and the locale decides.
        if (*end == '\0' && value > 0 && value < 65536) return static_cast<int>(value);
    }
    return codePageFromLocale();
}

bool isDoubleByte(int codePage) {
    return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950;
}

bool isLeadByte(int codePage, unsigned char byte) {
    // The gap from 0xA0 to 0xDF holds single bytes, among them the half-width katakana that
    // isMbbKana reports.
    if (codePage == 932) return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    if (isDoubleByte(codePage)) return byte >= 0x81 && byte <= 0xFE;
    return false;
}

// What Windows puts for a sequence the code page does not define.
uint16_t defaultCharacter(int codePage) {
    // U+30FB is the katakana middle dot, U+003F the question mark.
    return codePage == 932 ? 0x30FB : 0x003F;
}

// Single bytes that Windows' table for 932 defines and iconv's does not.
bool windowsOnlySingle(int codePage, unsigned char byte, uint16_t* unit) {
    // On false, *unit is left unset, so the caller must supply a value itself.
    if (codePage != 932) return false;
    switch (byte) {
        case 0x80:
            *unit = 0x0080;
            return true;
        case 0xA0:
            *unit = 0xF8F0;
            return true;
        case 0xFD:
            *unit = 0xF8F1;
            return true;
        case 0xFE:
            *unit = 0xF8F2;
            return true;
        case 0xFF:
            *unit = 0xF8F3;
            return true;
        default:
            return false;
    }
}

// Converts one character of count bytes; 1 or 2 UTF-16 units, or 0 when iconv
// does not know it.
int convertOne(iconv_t cd, const unsigned char* bytes, size_t count, uint16_t units[2]) {
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // count must be 1 or 2 to fit here. The copy also gives iconv the non-const pointer it takes.
    char input[2];
    std::memcpy(input, bytes, count);
    unsigned char output[8];
    char* in = input;
    char* out = reinterpret_cast<char*>(output);
    size_t inLeft = count, outLeft = sizeof output;
    // An undefined or incomplete sequence makes iconv return -1, and leftover input counts as
    // failure too.
    if (::iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) {
        return 0;
    }
    const int produced = static_cast<int>((sizeof output - outLeft) / 2);
    if (produced < 1 || produced > 2) return 0;
    for (int i = 0; i < produced; ++i) {
        // Joins the bytes low first, so the result does not depend on the host's byte order: 0x42
        // 0x30 becomes 0x3042.
        units[i] = static_cast<uint16_t>(output[2 * i] | output[2 * i + 1] << 8);
    }
    return produced;
}

}  // namespace

int posix::currentCodePage() {
    return ansiCodePage();
}

bool isMbbLead(unsigned char byte) {
    return isLeadByte(ansiCodePage(), byte);
}

bool isMbbKana(unsigned char byte) {
    return ansiCodePage() == 932 && byte >= 0xA1 && byte <= 0xDF;
}

// Follows the C locale, not the code page. The unsigned parameter keeps the argument within the
// range isalnum accepts.
bool isAlnum(unsigned char byte) {
    return std::isalnum(byte) != 0;
}

// Returns the number of UTF-16 units, or 0 for bad arguments, a code page iconv cannot open, or an
// output that is too small. A length of -1 means text that ends in NUL.
int multiByteToWideChar(const char* text, int length, uint16_t* output, int outputUnits) {
    if (text == nullptr || length == 0 || length < -1 || outputUnits < 0 ||
        (output == nullptr && outputUnits != 0)) {
        return 0;
    }
    // With -1 the terminator is converted and counted as well, so "AB" gives 3.
    const size_t count = length == -1 ? std::strlen(text) + 1 : static_cast<size_t>(length);
    const int codePage = ansiCodePage();
    char name[16];
    std::snprintf(name, sizeof name, "CP%d", codePage);
    iconv_t cd = ::iconv_open("UTF-16LE", name);
    if (cd == reinterpret_cast<iconv_t>(-1)) return 0;

    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    int written = 0;
    bool overflow = false;
    // Counts every unit but stores only when there is an output. On overflow the units already
    // stored stay there, possibly the first half of a surrogate pair.
    auto emit = [&](const uint16_t* units, int n) {
        for (int i = 0; i < n; ++i) {
            if (output != nullptr) {
                if (written >= outputUnits) {
                    overflow = true;
                    return;
                }
                output[written] = units[i];
            }
            ++written;
        }
    };
    for (size_t i = 0; i < count && !overflow;) {
        uint16_t units[2];
        const unsigned char byte = bytes[i];
        if (byte < 0x80) {
            units[0] = byte;
            emit(units, 1);
            ++i;
        } else if (isLeadByte(codePage, byte)) {
            // A lead byte takes the next byte with it, whatever it is, unless the
            // text ends there.
            if (i + 1 < count && bytes[i + 1] != 0) {
                const int n = convertOne(cd, bytes + i, 2, units);
                // An undefined pair yields one default character for its two bytes.
                if (n == 0) units[0] = defaultCharacter(codePage);
                emit(units, n == 0 ? 1 : n);
                i += 2;
            } else {
                // Only the lead byte is consumed, so a following NUL is still converted on the
                // next round: in 932, 0x82 0x00 gives 0x30FB, 0x0000.
                units[0] = defaultCharacter(codePage);
                emit(units, 1);
                ++i;
            }
        } else {
            // Pages other than the four double-byte ones have no lead bytes, so each of their
            // bytes from 0x80 up is converted here alone.
            int n = convertOne(cd, bytes + i, 1, units);
            if (n == 0) {
                n = 1;
                if (!windowsOnlySingle(codePage, byte, &units[0])) {
                    // Windows' single-byte tables give an undefined byte the
                    // control character of the same number.
                    units[0] = isDoubleByte(codePage) ? defaultCharacter(codePage) : byte;
                }
            }
            emit(units, n);
            ++i;
        }
    }
    ::iconv_close(cd);
    return overflow ? 0 : written;
}

// Returns the number of bytes, or 0 for bad arguments or an output that is too small. With units
// of -1 the terminating NUL is included; otherwise exactly that many units are read, embedded NULs
// too.
int wideCharToUtf8(const uint16_t* text, int units, char* output, int outputBytes) {
    if (text == nullptr || units == 0 || units < -1 || outputBytes < 0 ||
        (output == nullptr && outputBytes != 0)) {
        return 0;
    }
    size_t count = 0;
    if (units == -1) {
        while (text[count] != 0) ++count;
        ++count;
    } else {
        count = static_cast<size_t>(units);
    }
    int written = 0;
    for (size_t i = 0; i < count; ++i) {
        uint32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Each half carries 10 bits: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            // The extra step of i skips the low half.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;  // an unpaired surrogate, as Windows replaces it
        }
        unsigned char encoded[4];
        int n;
        if (code < 0x80) {
            encoded[0] = static_cast<unsigned char>(code);
            n = 1;
        } else if (code < 0x800) {
            encoded[0] = static_cast<unsigned char>(0xC0 | code >> 6);
            encoded[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
            n = 2;
        } else if (code < 0x10000) {
            // The shift binds tighter than the OR. For example, 0x20AC becomes 0xE2 0x82 0xAC.
            encoded[0] = static_cast<unsigned char>(0xE0 | code >> 12);
            encoded[1] = static_cast<unsigned char>(0x80 | (code >> 6 & 0x3F));
            encoded[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
            n = 3;
        } else {
            encoded[0] = static_cast<unsigned char>(0xF0 | code >> 18);
            encoded[1] = static_cast<unsigned char>(0x80 | (code >> 12 & 0x3F));
            encoded[2] = static_cast<unsigned char>(0x80 | (code >> 6 & 0x3F));
            encoded[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
            n = 4;
        }
        if (output != nullptr) {
            // A character is stored whole or not at all, but earlier ones remain in the output
            // when this fails.
            if (written + n > outputBytes) return 0;
            std::memcpy(output + written, encoded, static_cast<size_t>(n));
        }
        written += n;
    }
    return written;
}

}  // namespace tvbase::platform
