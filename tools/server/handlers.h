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
inline constexpr uint16_t kStatusSignOnRefused = 11;  // unknown user, wrong password, no check
inline constexpr uint16_t kStatusNotSignedOn = 20;    // a query before a successful sign-on,
                                                      // or one naming another user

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

// A list answer in progress: its responses are made one at a time, as the
// connection can take them, so a client that does not read pins one response,
// not the whole list.
struct ListAnswer {
    enum class Kind { names, hostInfo };
    Kind kind = Kind::names;
    Layout layout = Layout::legacy;
    bool longRecords = false;
    uint16_t serverLevel = 0;
    std::optional<std::string> group;  // host information of this group only
    size_t madeUpNames = 0;            // a fault: this many names in place of the configured
    size_t next = 0;                   // where the next response starts in the configured list
    size_t responses = 0;              // how many responses the whole answer has
    size_t made = 0;                   // how many have been made so far
};

// Makes the next response of answer into out from the lists of served, the
// configuration the answer was started from; false when all have been made.
bool nextListResponse(const ServerConfig& served, ListAnswer& answer, Bytes& out);

struct Reply {
    Bytes bytes;  // the answer, or nothing when list is set
    uint16_t status = kStatusOk;
    std::string note;  // for the log; never holds a password, wrapped or not
    // Set after the answer to CMD_SIGNON_INTEGRATED: the completion runs next.
    std::optional<IntegratedSignOnRequest> integrated;
    std::optional<ListAnswer> list;
};

// A head-only refusal.
Reply refusal(Layout layout, uint16_t status, uint16_t serverLevel, std::string note);

// head has been checked: a known command in its proper layout, messageLength
// 256 + the command's body size; body holds that many bytes. config holds the
// rules of the connection (users and passwords, levels, whether queries need
// a sign-on); served what the queries answer with (the environment, the two
// lists, the web-server information), which a reload may have replaced since
// the connection opened.
Reply handleRequest(const ServerConfig& config, const ServerConfig& served, Session& session,
                    const RequestHead& head, const uint8_t* body);
inline Reply handleRequest(const ServerConfig& config, Session& session, const RequestHead& head,
                           const uint8_t* body) {
    return handleRequest(config, config, session, head, body);
}

// The user a password sign-on body names (nothing for any other request, or
// when the field lacks its NUL), so that attempts can be paced per user before
// they are checked.
std::optional<std::string> signOnUserName(const RequestHead& head, const uint8_t* body);

// The malformed answer a fault asks for, in layout; the caller closes the
// connection after a cut head.
Reply faultyAnswer(const ServerConfig& config, FaultConfig::Malformed kind, Layout layout);

// One host information record in the short (512) or long (640) layout.
Bytes hostInfoRecord(const HostInfoConfig& host, bool longLayout);

}  // namespace tvbase::server
