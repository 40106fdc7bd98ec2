// The server's side of the password wrapping: recovers a password from the text
// a client sends. Server and test code only; the client library never holds it.
#pragma once

#include <string>

namespace tvbase::serverside {

// Derives the key text from keyPhrase, decodes wrappedText and undoes the
// feedback encipherment, then drops the two salt bytes. True with the password
// in *password; false (password untouched) for null or empty arguments, a
// character outside the text alphabet, a length no wrap produces, or a result
// that is no password (a zero byte, or more than 64 bytes).
bool unwrapPassword(const char* keyPhrase, const char* wrappedText, std::string* password);

}  // namespace tvbase::serverside
