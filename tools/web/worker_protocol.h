// The framed protocol between the console's front and a session's worker
// process, over their socketpair. Pure over bytes: the fuzz harness feeds it
// too.
//
// Every frame, either way:
//   u32 length      big-endian, of the bytes that follow (1 .. the direction's limit)
//   ...             that many bytes
// A request (front -> worker), at most kMaxRequestFrame bytes after the length:
//   u8  op          Op below
//   ... arguments   per op; a text is u16 length (big-endian) + its bytes
//     signOn:       text host, u16 port, text user, text password, u32 timeout ms
//     hosts:        text group
//     multiHost:    text name
//     keyPhrase:    text phrase (only as the first frame; no answer)
//     reconnect:    nothing: connect and sign on again as the sign-on did
//     the others:   nothing
// An answer (worker -> front), at most kMaxAnswerFrame bytes after the length:
//   u16 status      the HTTP status the front answers with
//   u8  flags       bit 0: the job-server connection is gone; the worker ends
//                   bit 1: (a sign-on) the connect succeeded: a failure is the sign-on's
//                   bit 2: the server stopped answering; the worker waits for a reconnect
//   ... document    the JSON answer, to the end of the frame
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tvbase::web::worker {

inline constexpr size_t kMaxRequestFrame = 8 * 1024;
inline constexpr size_t kMaxAnswerFrame = 64 * 1024 * 1024;  // a whole host list, as JSON
inline constexpr uint8_t kConnectionGone = 1;
inline constexpr uint8_t kSignOnReached = 2;
inline constexpr uint8_t kServerLost = 4;

enum class Op : uint8_t {
    signOn = 1,
    environment = 2,
    webServer = 3,
    hostDefinitions = 4,
    hosts = 5,
    multiHost = 6,
    logout = 7,
    keyPhrase = 8,  // the wrapping key phrase the front holds, handed on at start
    hostCounts = 9,  // the whole host list, counted by state
    reconnect = 10,
};

struct Call {
    Op op = Op::environment;
    std::string host, user, password, text;  // text: the group or the name
    uint16_t port = 0;
    uint32_t timeoutMs = 0;
};

struct Answer {
    int status = 0;
    uint8_t flags = 0;
    std::string document;
};

// The frame's bytes after the length, and the length prefixed.
std::string encodeCall(const Call& call);
std::string encodeAnswer(const Answer& answer);
// An answer's frame up to its document: what is sent before the document
// itself, which goes as it is.
std::string answerHead(const Answer& answer);
// false for bytes that are not one whole call or answer of the layout.
bool decodeCall(std::string_view bytes, Call* call);
bool decodeAnswer(std::string_view bytes, Answer* answer);

// The length a frame's first four bytes give.
uint32_t frameLength(const unsigned char* prefix);

}  // namespace tvbase::web::worker
