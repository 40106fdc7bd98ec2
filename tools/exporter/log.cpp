#include "log.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "exposition.h"

namespace tvbase::exporter {
namespace {

std::string now() {
    const auto t = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis));
    return text;
}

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

// JSON strings must be UTF-8: bytes beyond ASCII are written as \xNN text.
std::string asciiOnly(const std::string& value) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : value) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::string Log::line(const char* time, const char* level, const char* event,
                      const std::vector<LogField>& fields) const {
    if (format_ == LogFormat::json) {
        nlohmann::ordered_json doc;
        doc["time"] = time;
        doc["level"] = level;
        doc["event"] = event;
        for (const auto& [key, value] : fields) {
            if (key == "time" || key == "level" || key == "event") continue;
            if (const auto* s = std::get_if<std::string>(&value)) {
                doc[key] = asciiOnly(*s);
            } else if (const auto* d = std::get_if<double>(&value)) {
                // Counts and codes stay integers: 1106, not 1106.0.
                if (*d == std::floor(*d) && std::fabs(*d) < 9e15) {
                    doc[key] = static_cast<int64_t>(*d);
                } else {
                    doc[key] = *d;
                }
            } else {
                doc[key] = std::get<bool>(value);
            }
        }
        return doc.dump();
    }
    std::string out = std::string(time) + " " + level + " " + event;
    for (const auto& [key, value] : fields) {
        out += " " + key + "=";
        if (const auto* s = std::get_if<std::string>(&value)) {
            out += textValue(*s);
        } else if (const auto* d = std::get_if<double>(&value)) {
            out += sampleValue(*d);
        } else {
            out += std::get<bool>(value) ? "true" : "false";
        }
    }
    return out;
}

void Log::write(const char* level, const char* event, const std::vector<LogField>& fields) {
    const std::string text = line(now().c_str(), level, event, fields) + "\n";
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace tvbase::exporter
