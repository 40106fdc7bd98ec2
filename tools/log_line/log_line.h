// A log line in the form every tool writes with --log-format json: one JSON
// object a line, "time", "level" and "event" first, then the event's fields.
// One shape for the server, the console and the exporter, so that one log
// pipeline reads them all.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tvbase::log_line {

enum class Format { text, json };

// "text" or "json"; false for anything else.
bool parseFormat(const std::string& name, Format* format);

// nullptr: a field whose value is absent (JSON null).
using Value = std::variant<std::string, double, bool, std::nullptr_t>;
using Field = std::pair<std::string, Value>;

// The time as it leads a line: 2027-01-03T08:00:00.123Z (UTC, milliseconds).
std::string now();

// The JSON object, without a line end. Strings keep their ASCII; any byte
// beyond it is written as the text \xNN, so that a name in another code page
// never makes the line invalid UTF-8. A field named like the three leading
// members is left out rather than allowed to replace one.
std::string json(const std::string& time, const char* level, const char* event,
                 const std::vector<Field>& fields);

}  // namespace tvbase::log_line
