// Checks the wrapped password of a password sign-on against a configured one.
#pragma once

#include <string>
#include <vector>

namespace tvbase::server {

// True when this build carries the routine that undoes the password wrapping.
// Without it no password sign-on can be checked, so every one is refused.
bool passwordCheckAvailable();

// True only when wrappedText unwraps, under keyPhrase, to exactly expected.
// An empty phrase, an empty or malformed wrapped text, or a build without the
// unwrapping routine all give false.
// When costHash is given, the unwrapped text is hashed under it too and the
// outcome thrown away, so that a plain password costs what a stored hash does.
bool wrappedPasswordMatches(const std::string& keyPhrase, const std::string& wrappedText,
                            const std::string& expected, const std::string& costHash = {});

// The same for a password stored as a salted hash in the system's crypt format
// ("$y$..." yescrypt, "$6$..." SHA-512, ...): true only when the unwrapped text
// hashes to exactly storedHash.
bool wrappedPasswordMatchesHash(const std::string& keyPhrase, const std::string& wrappedText,
                                const std::string& storedHash);

// True when storedHash is a hash the system's crypt can check (a method it
// knows, a well-formed salt).
bool isUsableHash(const std::string& storedHash);

// A hash of a random password under the setting (method, cost, salt) of the
// most expensive hash among storedHashes, each distinct setting timed once:
// what a refusal for an unknown name is checked against, so that it costs what
// a refusal for the strongest configured user does. Empty when none is usable.
std::string standInHash(const std::vector<std::string>& storedHashes);

// A fresh yescrypt hash of password with a random salt, for the configuration;
// empty when the system cannot make one.
std::string hashPassword(const std::string& password);

// How many wrapped texts this process has tried to unwrap. Every password
// sign-on, for a known name or not, costs one; tests read it to see that.
unsigned long unwrapAttempts();

}  // namespace tvbase::server
