// Where the client connects: the host, the port and where that port came from.
//
// The library finds its port through the "ZOVIV" service. A port given on the
// command line (or in $TVBASE_PORT) reaches it the way any deployment sets one:
// a services file with that one entry, in a private temporary directory, named
// by $TVBASE_SERVICES_FILE for this process only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tvbase::cli {

struct Target {
    // "localhost" unless given: the name that reaches a server listening on this
    // machine's loopback. An empty name is the library's "local machine", whose
    // connect rules skip the loopback addresses.
    std::string host;
    std::optional<uint16_t> port;  // unset: the service's port
    std::string portSource;        // "--port", "--host", "$TVBASE_PORT", "the ZOVIV service"...
    bool portGiven = false;        // from the command line or the environment: registered by us
};

// Splits "host", "host:port", "[v6]" or "[v6]:port"; a bare IPv6 address (two
// or more colons, no brackets) carries no port. False with a message for a bad
// port or an unclosed bracket.
bool splitHostPort(const std::string& text, std::string* host, std::optional<uint16_t>* port,
                   std::string* error);
// A decimal port from 1 to 65535, nothing else.
bool parsePort(const std::string& text, uint16_t* port);

// Applies the precedence --host/--port, then $TVBASE_HOST/$TVBASE_PORT. The
// arguments are the options as given (nullopt when absent).
bool resolveTarget(const std::optional<std::string>& hostOption,
                   const std::optional<std::string>& portOption, Target* target,
                   std::string* error);

// "host 127.0.0.1, port 38017 (from --port)", for messages.
std::string describeTarget(const Target& target);

// A services file that gives "ZOVIV" the target's port, set in
// $TVBASE_SERVICES_FILE while the object lives; nothing when no port was given.
class PortRegistration {
  public:
    PortRegistration() = default;
    ~PortRegistration();
    PortRegistration(const PortRegistration&) = delete;
    PortRegistration& operator=(const PortRegistration&) = delete;
    bool install(const Target& target, std::string* error);
    // Removes the directory; safe to call more than once (also from the watchdog
    // just before the process ends).
    void remove();

  private:
    std::filesystem::path dir_;
};

}  // namespace tvbase::cli
