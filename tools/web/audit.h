// The console's trail on standard error: every refusal, throttle and limit hit,
// with the browser's address, and the program's own notes. Texts from the
// request are cut and their control characters replaced, so that no request
// can forge a line; no secret is ever passed here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log_line.h"

namespace tvbase::web {

// Text ("tvbase-web: ..." lines) unless told; set once, before any thread.
void setLogFormat(log_line::Format format);

void logRefusal(std::string_view peer, int status, std::string_view name, std::string_view detail);

// One line of the program's own: text, the line as given after the program's
// name; JSON, the event with its fields (text as the message when there are none).
// level is "info", "warn" or "error".
void logNote(const char* level, const char* event, const std::string& text,
             std::vector<log_line::Field> fields = {});

// One event of the audit trail: who did what on which job server, and how it
// ended. Written as one JSON line in either log format, so that the journal
// holds a trail a program can read. Never given a secret: a browser session is
// named by its serial number, not by its cookie or its tokens.
struct AuditEntry {
    std::string peer;    // the browser's address
    std::string user;    // as signed on (or as a refused sign-on named it)
    std::string server;  // "host:port"
    std::optional<int32_t> code;  // the result code; none when no call was made
    uint64_t session = 0;         // the browser session's serial; 0: none yet
    int connection = 0;           // the server connection's id; 0: none
    std::vector<log_line::Field> extra;  // the event's own fields
};
// level: "info", or "warn" for a refusal or a failure.
void logAudit(const char* level, const char* event, const AuditEntry& entry);

// "host:port", "[v6]:port".
std::string serverText(const std::string& host, uint16_t port);

// A text from the request, fit for a log line: at most 80 bytes, printable.
std::string logText(std::string_view text);

}  // namespace tvbase::web
