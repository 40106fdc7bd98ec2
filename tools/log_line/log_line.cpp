#include "log_line.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace tvbase::log_line {
namespace {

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

bool parseFormat(const std::string& name, Format* format) {
    if (name == "text") {
        *format = Format::text;
    } else if (name == "json") {
        *format = Format::json;
    } else {
        return false;
    }
    return true;
}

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

std::string json(const std::string& time, const char* level, const char* event,
                 const std::vector<Field>& fields) {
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
        } else if (const auto* b = std::get_if<bool>(&value)) {
            doc[key] = *b;
        } else {
            doc[key] = nullptr;
        }
    }
    return doc.dump();
}

}  // namespace tvbase::log_line
