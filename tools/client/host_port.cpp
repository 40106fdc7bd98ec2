#include "client/host_port.h"

namespace tvbase::client {

bool parsePort(const std::string& text, uint16_t* port) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

bool splitHostPort(const std::string& text, std::string* host, std::optional<uint16_t>* port,
                   std::string* error) {
    port->reset();
    std::string portText;
    bool hasPort = false;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) {
            *error = "'" + text + "' opens a '[' it does not close";
            return false;
        }
        *host = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                *error = "'" + text + "': only ':PORT' may follow ']'";
                return false;
            }
            portText = rest.substr(1);
            hasPort = true;
        }
        if (host->empty()) {
            *error = "'" + text + "' names no host between the brackets";
            return false;
        }
    } else {
        const size_t colon = text.find(':');
        if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
            *host = text.substr(0, colon);
            portText = text.substr(colon + 1);
            hasPort = true;
        } else {
            *host = text;  // no colon, or a bare IPv6 address
        }
    }
    if (hasPort) {
        uint16_t value = 0;
        if (!parsePort(portText, &value)) {
            *error = "'" + text + "': the port must be a number from 1 to 65535";
            return false;
        }
        *port = value;
    }
    return true;
}

}  // namespace tvbase::client
