// The console's trail on standard error: every refusal, throttle and limit hit,
// with the browser's address, and the program's own notes. Texts from the
// request are cut and their control characters replaced, so that no request
// can forge a line; no secret is ever passed here.
#pragma once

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

// A text from the request, fit for a log line: at most 80 bytes, printable.
std::string logText(std::string_view text);

}  // namespace tvbase::web
