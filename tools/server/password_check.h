// Checks the wrapped password of a password sign-on against a configured one.
#pragma once

#include <string>

namespace tvbase::server {

// True when this build carries the routine that undoes the password wrapping.
// Without it no password sign-on can be checked, so every one is refused.
bool passwordCheckAvailable();

// True only when wrappedText unwraps, under keyPhrase, to exactly expected.
// An empty phrase, an empty or malformed wrapped text, or a build without the
// unwrapping routine all give false.
bool wrappedPasswordMatches(const std::string& keyPhrase, const std::string& wrappedText,
                            const std::string& expected);

}  // namespace tvbase::server
