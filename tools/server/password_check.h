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

// The same for a password stored as a salted hash in the system's crypt format
// ("$y$..." yescrypt, "$6$..." SHA-512, ...): true only when the unwrapped text
// hashes to exactly storedHash.
bool wrappedPasswordMatchesHash(const std::string& keyPhrase, const std::string& wrappedText,
                                const std::string& storedHash);

// True when storedHash is a hash the system's crypt can check (a method it
// knows, a well-formed salt).
bool isUsableHash(const std::string& storedHash);

// A fresh yescrypt hash of password with a random salt, for the configuration;
// empty when the system cannot make one.
std::string hashPassword(const std::string& password);

// How many wrapped texts this process has tried to unwrap. Every password
// sign-on, for a known name or not, costs one; tests read it to see that.
unsigned long unwrapAttempts();

}  // namespace tvbase::server
