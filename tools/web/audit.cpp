#include "audit.h"

#include <cstdio>
#include <string>

namespace tvbase::web {

namespace {

log_line::Format logFormat = log_line::Format::text;

// One write per line, so that lines of concurrent requests do not mix.
void writeLine(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
}

}  // namespace

void setLogFormat(log_line::Format format) {
    logFormat = format;
}

std::string logText(std::string_view text) {
    std::string out;
    for (unsigned char c : text.substr(0, 80)) out.push_back(c < 0x20 || c >= 0x7F ? '?' : c);
    if (text.size() > 80) out += "...";
    return out;
}

void logRefusal(std::string_view peer, int status, std::string_view name, std::string_view detail) {
    if (logFormat == log_line::Format::json) {
        writeLine(log_line::json(log_line::now(), "warn", "request refused",
                                 {{"peer", logText(peer)},
                                  {"status", static_cast<double>(status)},
                                  {"error", std::string(name)},
                                  {"detail", std::string(detail)}}));
        return;
    }
    writeLine("tvbase-web: peer=" + logText(peer) + " refused " + std::to_string(status) + " " +
              std::string(name) + ": " + std::string(detail));
}

void logAudit(const char* level, const char* event, const AuditEntry& entry) {
    std::vector<log_line::Field> fields = {
        {"peer", entry.peer}, {"user", entry.user}, {"server", entry.server}};
    if (entry.code) {
        fields.emplace_back("code", static_cast<double>(*entry.code));
    } else {
        fields.emplace_back("code", nullptr);
    }
    if (entry.session != 0) {
        fields.emplace_back("session", static_cast<double>(entry.session));
    } else {
        fields.emplace_back("session", nullptr);
    }
    if (entry.connection != 0) fields.emplace_back("connection", static_cast<double>(entry.connection));
    fields.insert(fields.end(), entry.extra.begin(), entry.extra.end());
    writeLine(log_line::json(log_line::now(), level, event, fields));
}

std::string serverText(const std::string& host, uint16_t port) {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

void logNote(const char* level, const char* event, const std::string& text,
             std::vector<log_line::Field> fields) {
    if (logFormat == log_line::Format::json) {
        if (fields.empty()) fields.emplace_back("message", text);
        writeLine(log_line::json(log_line::now(), level, event, fields));
        return;
    }
    writeLine("tvbase-web: " + text);
}

}  // namespace tvbase::web
