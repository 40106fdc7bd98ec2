#include "request_policy.h"

#include <algorithm>

namespace tvbase::web {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool allDigits(std::string_view text) {
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool nameCharacters(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_' || c == ':';
    });
}

}  // namespace

std::string hostName(std::string_view header) {
    std::string_view name = header;
    std::string_view port;
    if (!header.empty() && header.front() == '[') {
        const size_t close = header.find(']');
        if (close == std::string_view::npos) return {};
        name = header.substr(1, close - 1);
        std::string_view rest = header.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return {};
            port = rest.substr(1);
            if (!allDigits(port)) return {};
        }
        if (name.find(':') == std::string_view::npos) return {};
    } else {
        const size_t colon = header.find(':');
        if (colon != std::string_view::npos) {
            name = header.substr(0, colon);
            port = header.substr(colon + 1);
            if (!allDigits(port)) return {};
        }
        if (name.find(':') != std::string_view::npos) return {};
    }
    if (name.empty() || !nameCharacters(name)) return {};
    return lower(name);
}

int hostRefusal(std::string_view header, const std::vector<std::string>& names) {
    const std::string name = hostName(header);
    if (name.empty()) return 400;
    for (const std::string& allowed : names)
        if (lower(allowed) == name) return 0;
    return 421;
}

bool originAllowed(std::string_view origin, std::string_view hostHeader, bool tls) {
    if (origin.empty()) return true;
    const std::string own = std::string(tls ? "https://" : "http://") + lower(hostHeader);
    return lower(origin) == own;
}

bool serverAllowed(std::string_view host, uint16_t port, const std::vector<ServerTarget>& servers) {
    const std::string name = lower(host);
    return std::any_of(servers.begin(), servers.end(), [&](const ServerTarget& target) {
        return target.port == port && lower(target.host) == name;
    });
}

std::vector<std::string> defaultNames(const std::string& listen) {
    std::vector<std::string> names = {"localhost", "127.0.0.1", "::1"};
    if (!listen.empty() && listen != "0.0.0.0" && listen != "::" &&
        std::find(names.begin(), names.end(), lower(listen)) == names.end())
        names.push_back(lower(listen));
    return names;
}

}  // namespace tvbase::web
