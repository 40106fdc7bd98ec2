// The current ANSI code page: byte classes and conversions (codepage.cpp in
// each backend).
#pragma once

#include <cstdint>

namespace tvbase::platform {

// The byte classes of the current multibyte code page and locale.
bool isMbbLead(unsigned char byte);
bool isMbbKana(unsigned char byte);
bool isAlnum(unsigned char byte);

// MultiByteToWideChar(CP_ACP, 0, ...) with UTF-16 output; output null asks for the
// length. Returns the count of 16-bit units, 0 on failure.
int multiByteToWideChar(const char* text, int length, uint16_t* output, int outputUnits);
// WideCharToMultiByte(CP_UTF8, 0, ...); output null asks for the length. Returns
// the byte count, 0 on failure.
int wideCharToUtf8(const uint16_t* text, int units, char* output, int outputBytes);

}  // namespace tvbase::platform
