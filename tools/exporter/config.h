// The exporter's configuration: the modules a probe names, each with the
// credentials it signs on with, its time-out and the targets it may probe.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tvbase::exporter {

// One allowed target: a host name (matched whole, case-insensitively, against
// a target given by name), or an address or network (matched against a target
// given as an address). A name never matches an address, nor the other way
// round, so that no spelling of an address slips past a list of names.
struct AllowedTarget {
    std::string name;                 // set for a host name
    int family = 0;                   // 4 or 6 for an address or network
    std::array<uint8_t, 16> bytes{};  // the network's address
    int prefixLength = 0;
};

struct Module {
    std::string user;
    std::string password;   // from "password" or read from "passwordFile"
    std::string keyPhrase;  // empty: the process's own ($TVBASE_WRAPPING_KEY_PHRASE, ...)
    double timeoutSeconds = 10;
    std::vector<AllowedTarget> targets;
};

struct Config {
    std::map<std::string, Module> modules;
};

// Parses "name", "192.0.2.7", "10.0.0.0/8", "2001:db8::/32", "[::1]". False
// with a message for a bad address or prefix length.
bool parseAllowedTarget(const std::string& text, AllowedTarget* target, std::string* error);
// Whether host (a name, or an address without brackets) is one of targets.
bool targetAllowed(const std::vector<AllowedTarget>& targets, const std::string& host);

// Reads and checks the file: JSON, unknown keys refused, a module's password
// given once (inline or by file), no file that holds a secret readable by
// every user or writable by its group. On failure, *error says why and where.
std::optional<Config> loadConfig(const std::string& path, std::string* error);
// The same checks on a document already read (tests; no file modes).
std::optional<Config> parseConfig(const std::string& text, const std::string& baseDirectory,
                                  std::string* error);

}  // namespace tvbase::exporter
