// What the console accepts from a browser, checked before anything reaches the
// library: pure functions over the request's bytes, so the fuzz harness can
// feed them directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tvbase::web {

// Limits of what the library's records and the server's fields can hold.
inline constexpr size_t kMaxHostLength = 131;     // HostConnectInfo.hostName less its NUL
inline constexpr size_t kMaxUserLength = 64;      // the extended sign-on body's field
inline constexpr size_t kMaxPasswordLength = 50;  // the password area
inline constexpr size_t kMaxNameLength = 127;     // a host definition name / group
inline constexpr size_t kMaxJsonBody = 4096;

struct SignOnInput {
    std::string host;  // empty: the local machine
    uint16_t port = 0;
    std::string user;
    std::string password;  // the caller wipes it
    ~SignOnInput();
};

// {"host": text, "port": 1..65535, "user": text, "password": text}. Every copy
// of the password the parse makes is wiped before it returns, except the one in
// *out. false with a sentence in *error for anything else.
bool parseSignOnBody(std::string_view body, SignOnInput* out, std::string* error);

// {"name": text} or {} (no name: the server's whole list).
bool parseMultiHostBody(std::string_view body, std::string* name, std::string* error);

// A group or definition name as the lists hold it: at most 127 bytes, no
// control characters.
bool validName(std::string_view name, std::string* error);

// The console's words for a host's state codes 0, 1 and 2: the protocol gives
// only the numbers.
inline constexpr const char* kStateWords[3] = {"stopped", "running", "waiting"};
inline constexpr size_t kMaxStateWordLength = 32;

// "CODE=WORD": CODE 0, 1 or 2; WORD 1 to 32 bytes of UTF-8 without control
// characters. false with a sentence in *error for anything else.
bool parseStateWord(std::string_view text, int* code, std::string* word, std::string* error);

// A server connection's id as a query or a path gives it: 1 to 9 decimal
// digits, no leading zero.
bool parseServerId(std::string_view text, int* id);

// The value of one cookie in a Cookie header ("a=1; b=2"), empty when absent.
std::string cookieValue(std::string_view header, std::string_view name);

// A session token as the console makes them: exactly 64 lower-case hex digits.
bool wellFormedToken(std::string_view token);

// Constant-time comparison of two tokens of equal length.
bool sameToken(std::string_view a, std::string_view b);

}  // namespace tvbase::web
