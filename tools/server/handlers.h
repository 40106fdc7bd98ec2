// The server side of every command: from a request head and body to the bytes of
// the answer, given the configuration and what this connection has done so far.
// No I/O here, so every answer can be checked from bytes alone.
#pragma once

#include <optional>
#include <string>

#include "codec.h"
#include "config.h"
#include "integrated_signon.h"

namespace tvbase::server {

// Statuses this server puts in response heads.
inline constexpr uint16_t kStatusOk = 0;
inline constexpr uint16_t kStatusMalformed = 2;       // bad length, layout, text or value
inline constexpr uint16_t kStatusUnknownCommand = 5;  // also an old server's probe answer
inline constexpr uint16_t kStatusSignOnRefused = 11;  // unknown user, wrong password, no check
inline constexpr uint16_t kStatusNotSignedOn = 20;    // a query before a successful sign-on

// Records per response: what fits the client's 4096-byte exchange buffer.
inline constexpr size_t kNamesPerPage = 32;
inline constexpr size_t kShortRecordsPerPage = 8;
inline constexpr size_t kLongRecordsPerPage = 6;
inline constexpr size_t kNameRecordSize = 128;
inline constexpr size_t kShortRecordSize = 512;
inline constexpr size_t kLongRecordSize = 640;
inline constexpr uint16_t kLongRecordLevel = 150;

struct Session {
    bool signedOn = false;
    std::string user;           // who signed on
    std::string multiHostName;  // the name the last multi-host start was given
};

struct Reply {
    Bytes bytes;  // every response message, pages one after the other
    uint16_t status = kStatusOk;
    std::string note;  // for the log; never holds a password, wrapped or not
    // Set after the answer to CMD_SIGNON_INTEGRATED: the completion runs next.
    std::optional<IntegratedSignOnRequest> integrated;
};

// A head-only refusal.
Reply refusal(Layout layout, uint16_t status, uint16_t serverLevel, std::string note);

// head has been checked: a known command in its proper layout, messageLength
// 256 + the command's body size; body holds that many bytes.
Reply handleRequest(const ServerConfig& config, Session& session, const RequestHead& head,
                    const uint8_t* body);

// One host information record in the short (512) or long (640) layout.
Bytes hostInfoRecord(const HostInfoConfig& host, bool longLayout);

}  // namespace tvbase::server
