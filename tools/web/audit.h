// The console's trail on standard error: every refusal, throttle and limit hit,
// with the browser's address. Texts from the request are cut and their control
// characters replaced, so that no request can forge a line; no secret is ever
// passed here.
#pragma once

#include <string>
#include <string_view>

namespace tvbase::web {

void logRefusal(std::string_view peer, int status, std::string_view name, std::string_view detail);

// A text from the request, fit for a log line: at most 80 bytes, printable.
std::string logText(std::string_view text);

}  // namespace tvbase::web
