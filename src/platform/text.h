// Case-insensitive order of ANSI texts and its sort keys (text.cpp in each
// backend).
#pragma once

#include <cstdint>

namespace tvbase::platform {

// lstrcmpiA (renamed: <windows.h> makes lstrcmpi a macro): case-insensitive, locale-aware order of
// two ANSI texts (<0, 0, >0).
int compareNoCase(const char* a, const char* b);
// The sort key of a text under compareNoCase: two keys compare with memcmp over
// their common length, the shorter one first where that is equal, exactly as
// their texts compare (equal keys for texts that compare equal). Writes the key
// and returns its length in bytes, or 0 when it does not fit capacity or cannot
// be made. length counts the text's bytes (it then needs no terminator), or is
// -1 for a text up to its NUL, as in LCMapStringA. kNoCaseSortKeyCapacity holds
// the key of any text of up to 127 bytes.
inline constexpr int kNoCaseSortKeyCapacity = 2048;
int noCaseSortKey(const char* text, int length, uint8_t* key, int capacity);
// Whether noCaseSortKey makes the key of every text of up to 127 bytes in
// kNoCaseSortKeyCapacity, so that a caller need keep no text to compare instead.
extern const bool kNoCaseSortKeyNeverFails;

}  // namespace tvbase::platform
