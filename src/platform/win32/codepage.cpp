// Win32 backend: the runtime's multibyte byte classes and the code-page
// conversions.
#include "platform/codepage.h"

#include <mbctype.h>
#include <windows.h>

#include <cctype>

namespace tvbase::platform {

// Depends on the runtime's current multibyte code page: a byte can be a lead in one and not in
// another.
bool isMbbLead(unsigned char byte) {
    return ::_ismbblead(byte) != 0;
}
bool isMbbKana(unsigned char byte) {
    return ::_ismbbkana(byte) != 0;
}
bool isAlnum(unsigned char byte) {
    return std::isalnum(byte) != 0;
}

// Uses the system's ANSI code page. A length of -1 converts up to and including the terminator;
// outputUnits of 0 asks for the needed size.
int multiByteToWideChar(const char* text, int length, uint16_t* output, int outputUnits) {
    return ::MultiByteToWideChar(CP_ACP, 0, text, length, reinterpret_cast<LPWSTR>(output),
                                 outputUnits);
}

// The last two arguments must be null for CP_UTF8, or the call fails.
int wideCharToUtf8(const uint16_t* text, int units, char* output, int outputBytes) {
    return ::WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<LPCWSTR>(text), units, output,
                                 outputBytes, nullptr, nullptr);
}

}  // namespace tvbase::platform
