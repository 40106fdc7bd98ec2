// Which requests the console serves and which job servers it reaches: plain
// functions over the request's texts, apart from the HTTP library, so that any
// front can ask them and the fuzz harness can feed them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tvbase::web {

// A job server the console may reach: its name as the sign-on names it
// (compared without regard to case) and its port.
struct ServerTarget {
    std::string host;
    uint16_t port = 0;
};

// The name part of a Host header ("name", "name:port", "[v6]:port"), lower-case;
// empty for a malformed one.
std::string hostName(std::string_view hostHeader);

// 0 when the Host header names one of the console's own names; else the status
// to refuse with: 400 for no or a malformed Host, 421 for a name that is not the
// console's (a page of another site whose name was pointed at this address).
int hostRefusal(std::string_view hostHeader, const std::vector<std::string>& names);

// The Origin of a call that changes state: none (a browser that sends none
// makes no cross-site call) or exactly this console's scheme and Host. "null"
// (a sandboxed or opaque origin) and every other origin are refused.
bool originAllowed(std::string_view origin, std::string_view hostHeader, bool tls);

bool serverAllowed(std::string_view host, uint16_t port, const std::vector<ServerTarget>& servers);

// The names a console listening on `listen` serves by default: that address
// (unless it is a wildcard) and the loopback names.
std::vector<std::string> defaultNames(const std::string& listen);

}  // namespace tvbase::web
