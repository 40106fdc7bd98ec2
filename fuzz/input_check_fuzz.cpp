// The input checks over arbitrary bytes in three code pages.
#include <cstdlib>
#include <cstring>
#include <string>

#include "tvbase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    static const char* const pages[] = {"932", "1252", "936"};
    setenv("TVBASE_CODEPAGE", pages[data[0] % 3], 1);
    const int32_t maxUtf8 = static_cast<int8_t>(data[1]);
    const int16_t mode = data[2] & 1 ? 3 : 0;
    const int16_t item = data[2] & 2 ? 13 : 0;
    // The text ends at its own NUL, with nothing readable after it.
    char* text = static_cast<char*>(std::malloc(size - 3));
    std::memcpy(text, data + 3, size - 4);
    text[size - 4] = '\0';
    const int32_t length = static_cast<int32_t>(std::strlen(text));
    const int32_t checked = tvbase_InputCharCheck(text, maxUtf8, mode, item);
    if (checked > 0 && checked != length) __builtin_trap();
    if (checked == 0 && length != 0) __builtin_trap();
    if (checked < -2) __builtin_trap();
    const int32_t kana = tvbase_InputKANACheck(text);
    if (kana != -1 && kana != length) __builtin_trap();
    std::free(text);
    return 0;
}
