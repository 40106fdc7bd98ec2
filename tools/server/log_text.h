// Texts from the wire go into log lines quoted, with every byte that is not
// printable ASCII (and the quote and backslash) written as \xNN, so a name can
// never forge or break a log line.
#pragma once

#include <string>

namespace tvbase::server {

inline std::string quoted(const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    out += '"';
    return out;
}

}  // namespace tvbase::server
