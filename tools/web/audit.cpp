#include "audit.h"

#include <cstdio>
#include <string>

namespace tvbase::web {

std::string logText(std::string_view text) {
    std::string out;
    for (unsigned char c : text.substr(0, 80)) out.push_back(c < 0x20 || c >= 0x7F ? '?' : c);
    if (text.size() > 80) out += "...";
    return out;
}

void logRefusal(std::string_view peer, int status, std::string_view name, std::string_view detail) {
    // One write per line, so that lines of concurrent requests do not mix.
    const std::string line = "tvbase-web: peer=" + logText(peer) + " refused " +
                             std::to_string(status) + " " + std::string(name) + ": " +
                             std::string(detail) + "\n";
    std::fputs(line.c_str(), stderr);
}

}  // namespace tvbase::web
