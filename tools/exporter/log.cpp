#include "log.h"

#include <cstdio>

#include "exposition.h"

namespace tvbase::exporter {
namespace {

// A text value bare when it is a plain word, else quoted with every byte that
// is not printable ASCII written as \xNN, so that no value forges a line.
std::string textValue(const std::string& value) {
    bool plain = !value.empty();
    for (unsigned char c : value)
        plain &= c > 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '=';
    if (plain) return value;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : value) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out + "\"";
}

}  // namespace

std::string Log::line(const char* time, const char* level, const char* event,
                      const std::vector<LogField>& fields) const {
    if (format_ == LogFormat::json) return log_line::json(time, level, event, fields);
    std::string out = std::string(time) + " " + level + " " + event;
    for (const auto& [key, value] : fields) {
        out += " " + key + "=";
        if (const auto* s = std::get_if<std::string>(&value)) {
            out += textValue(*s);
        } else if (const auto* d = std::get_if<double>(&value)) {
            out += sampleValue(*d);
        } else if (const auto* b = std::get_if<bool>(&value)) {
            out += *b ? "true" : "false";
        } else {
            out += "-";
        }
    }
    return out;
}

void Log::write(const char* level, const char* event, const std::vector<LogField>& fields) {
    const std::string text = line(log_line::now().c_str(), level, event, fields) + "\n";
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace tvbase::exporter
