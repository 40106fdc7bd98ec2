// A server named as "host", "host:port", "[v6]" or "[v6]:port", as the
// command line and the console's --server take it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tvbase::client {

// Splits "host", "host:port", "[v6]" or "[v6]:port"; a bare IPv6 address (two
// or more colons, no brackets) carries no port. False with a message for a bad
// port or an unclosed bracket.
bool splitHostPort(const std::string& text, std::string* host, std::optional<uint16_t>* port,
                   std::string* error);
// A decimal port from 1 to 65535, nothing else.
bool parsePort(const std::string& text, uint16_t* port);

}  // namespace tvbase::client
