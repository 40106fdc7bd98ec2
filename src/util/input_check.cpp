// tvbase_InputCharCheck and tvbase_InputKANACheck: checks of user input in the
// ANSI code page. Both walk the text by characters, so the second byte of a
// double-byte character is never taken for a character of its own.
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "tvbase.h"

using namespace tvbase;

namespace {

constexpr int32_t kEmpty = 0;
constexpr int32_t kRejected = -1;
constexpr int32_t kUtf8TooLong = -2;
constexpr int16_t kCheckUtf8Length = 3;
constexpr int16_t kCheckSymbols = 13;

// FULLWIDTH NOT SIGN and BECAUSE in code page 932, which the symbol check refuses.
constexpr unsigned char kRefusedPairs[][2] = {{0x81, 0xCA}, {0x81, 0xE6}};

size_t textLength(const char* text) {
    return text != nullptr ? std::strlen(text) : 0;
}

// The UTF-8 length of the text without its terminator, or -1 when a conversion
// fails or memory runs out.
long utf8Length(const char* text) {
    const int units = platform::multiByteToWideChar(text, -1, nullptr, 0);
    if (units <= 0) return -1;
    auto* wide = new (std::nothrow) uint16_t[static_cast<size_t>(units)];
    if (wide == nullptr) return -1;
    long bytes = -1;
    if (platform::multiByteToWideChar(text, -1, wide, units) == units) {
        const int withTerminator = platform::wideCharToUtf8(wide, units, nullptr, 0);
        if (withTerminator > 0) bytes = withTerminator - 1;
    }
    delete[] wide;
    return bytes;
}

bool allowedSingleByte(unsigned char byte) {
    return platform::isAlnum(byte) || byte == '-' || byte == '_';
}

bool hasRefusedPair(const unsigned char* text, size_t length) {
    for (size_t i = 0; i < length;) {
        if (!platform::isMbbLead(text[i])) {
            ++i;
            continue;
        }
        if (i + 1 < length) {
            for (const auto& pair : kRefusedPairs) {
                if (text[i] == pair[0] && text[i + 1] == pair[1]) return true;
            }
        }
        i += 2;
    }
    return false;
}

}  // namespace

extern "C" int32_t TVBASE_CALL tvbase_InputCharCheck(const char* text, int32_t maxUtf8Bytes,
                                                     int16_t checkMode, int16_t checkItem) {
    const size_t length = textLength(text);
    if (length == 0) return kEmpty;
    if (checkMode == kCheckUtf8Length) {
        const long bytes = utf8Length(text);
        if (bytes < 0) return kRejected;
        if (bytes > maxUtf8Bytes) return kUtf8TooLong;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < length;) {
        const unsigned char byte = bytes[i];
        if (platform::isMbbLead(byte)) {
            i += 2;  // a lead byte at the end stops here, before the terminator
            continue;
        }
        if (platform::isMbbKana(byte) || !allowedSingleByte(byte)) return kRejected;
        ++i;
    }
    if (checkMode == kCheckUtf8Length && checkItem == kCheckSymbols &&
        hasRefusedPair(bytes, length)) {
        return kRejected;
    }
    return static_cast<int32_t>(length);
}

extern "C" int32_t TVBASE_CALL tvbase_InputKANACheck(const char* text) {
    const size_t length = textLength(text);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < length;) {
        if (platform::isMbbLead(bytes[i])) {
            i += 2;
            continue;
        }
        if (platform::isMbbKana(bytes[i])) return kRejected;
        ++i;
    }
    return static_cast<int32_t>(length);
}
