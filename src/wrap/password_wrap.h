// Password wrapping: the key text derived from the shared key phrase, and the
// salted, feedback-enciphered, base-64 form in which a password travels.
#pragma once

#include <cstdint>

namespace tvbase {

// 11 characters of the text alphabet and a NUL (12 bytes written); 0, or -1 with
// nothing written for a null or empty phrase or a null output.
int32_t deriveKeyText(const char* keyPhrase, char* output);

// The wrapped text of a password of 1 to 64 bytes (output holds 89 bytes); 0, or
// -1 with nothing written and no salt drawn.
int32_t wrapPassword(const char* keyText, const char* password, char* output);

// The area a sign-on reads the key phrase into; a longer phrase counts as none.
inline constexpr int kKeyPhraseAreaSize = 64;

// The configured key phrase ($TVBASE_WRAPPING_KEY_PHRASE, else "WrappingKeyPhrase"
// in section "ZAVIRUD" of "zavirud.ini") into output; empty when none is set.
void readWrappingKeyPhrase(char* output, uint32_t size);

// Reads the configured key phrase once, keeps it in the process for every later
// readWrappingKeyPhrase and removes it from the environment. For a program that
// calls it before it starts any thread; false when no phrase is configured.
bool holdWrappingKeyPhrase();
// Holds phrase as the key phrase, for a process that was given it by another
// (a console's worker by its front); false when it does not fit or is empty.
bool holdWrappingKeyPhrase(const char* phrase);

}  // namespace tvbase
