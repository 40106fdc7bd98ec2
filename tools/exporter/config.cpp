#include "config.h"

#include <arpa/inet.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace tvbase::exporter {
namespace {

using nlohmann::json;

constexpr double kMaxTimeoutSeconds = 300;
constexpr size_t kMaxSecretFileBytes = 4096;

// A file that holds a secret is refused when every user may read it, or its
// group may change it (and with it what the exporter signs on with).
bool privateEnough(const std::string& path, std::string* error) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    if ((status.st_mode & S_IROTH) != 0) {
        *error = path + " holds a secret and every user can read it; fix: chmod o-r " + path;
        return false;
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *error = path + " may be changed by others than its owner; fix: chmod go-w " + path;
        return false;
    }
    return true;
}

bool readFile(const std::string& path, size_t limit, std::string* text, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot be read";
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    if (text->size() > limit) {
        *error = path + ": longer than " + std::to_string(limit) + " bytes";
        return false;
    }
    return true;
}

bool validKeyPhrase(const std::string& phrase) {
    if (phrase.size() != 13) return false;
    for (char c : phrase) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                        (c >= 'a' && c <= 'z') || c == '.' || c == '/';
        if (!ok) return false;
    }
    return true;
}

bool checkKeys(const json& object, const std::set<std::string>& allowed, const std::string& where,
               std::string* error) {
    for (const auto& [key, value] : object.items()) {
        (void)value;
        if (!allowed.count(key)) {
            *error = where + ": unknown key \"" + key + "\"";
            return false;
        }
    }
    return true;
}

bool parseModule(const json& node, const std::string& where, const std::string& baseDirectory,
                 Module* module, std::string* error) {
    if (!node.is_object()) {
        *error = where + ": must be an object";
        return false;
    }
    if (!checkKeys(node,
                   {"user", "password", "passwordFile", "keyPhrase", "timeoutSeconds", "targets"},
                   where, error))
        return false;
    if (!node.contains("user") || !node["user"].is_string() ||
        node["user"].get<std::string>().empty()) {
        *error = where + ".user: a user name is required";
        return false;
    }
    module->user = node["user"].get<std::string>();
    const bool inline_ = node.contains("password"), fromFile = node.contains("passwordFile");
    if (inline_ == fromFile) {
        *error = where + ": give the password once, as \"password\" or as \"passwordFile\"";
        return false;
    }
    if (inline_) {
        if (!node["password"].is_string()) {
            *error = where + ".password: must be a string";
            return false;
        }
        module->password = node["password"].get<std::string>();
    } else {
        if (!node["passwordFile"].is_string() || node["passwordFile"].get<std::string>().empty()) {
            *error = where + ".passwordFile: must be a path";
            return false;
        }
        std::string path = node["passwordFile"].get<std::string>();
        if (path.front() != '/') path = baseDirectory + "/" + path;
        if (!privateEnough(path, error) ||
            !readFile(path, kMaxSecretFileBytes, &module->password, error))
            return false;
        // One line; the line's end is not part of the password.
        while (!module->password.empty() &&
               (module->password.back() == '\n' || module->password.back() == '\r'))
            module->password.pop_back();
    }
    if (module->password.empty() || module->password.size() > 50) {
        *error = where + ": the password must be 1 to 50 bytes";
        return false;
    }
    if (node.contains("keyPhrase")) {
        if (!node["keyPhrase"].is_string() || !validKeyPhrase(node["keyPhrase"])) {
            *error = where + ".keyPhrase: must be 13 characters of ./0-9A-Za-z";
            return false;
        }
        module->keyPhrase = node["keyPhrase"].get<std::string>();
    }
    if (node.contains("timeoutSeconds")) {
        const json& t = node["timeoutSeconds"];
        if (!t.is_number() || t.get<double>() <= 0 || t.get<double>() > kMaxTimeoutSeconds) {
            *error = where + ".timeoutSeconds: must be a number above 0 and at most 300";
            return false;
        }
        module->timeoutSeconds = t.get<double>();
    }
    if (!node.contains("targets") || !node["targets"].is_array() || node["targets"].empty()) {
        *error = where + ".targets: a list of the hosts or networks it may probe is required";
        return false;
    }
    for (size_t i = 0; i < node["targets"].size(); ++i) {
        const json& entry = node["targets"][i];
        AllowedTarget target;
        std::string why;
        if (!entry.is_string() || !parseAllowedTarget(entry.get<std::string>(), &target, &why)) {
            *error = where + ".targets[" + std::to_string(i) +
                     "]: " + (why.empty() ? std::string("must be a host name or network") : why);
            return false;
        }
        module->targets.push_back(target);
    }
    return true;
}

bool parseAddress(const std::string& text, int* family, std::array<uint8_t, 16>* bytes) {
    in_addr v4{};
    in6_addr v6{};
    bytes->fill(0);
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        std::memcpy(bytes->data(), &v4, 4);
        *family = 4;
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        // An IPv4-mapped address is the IPv4 address it carries.
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            std::memcpy(bytes->data(), v6.s6_addr + 12, 4);
            *family = 4;
        } else {
            std::memcpy(bytes->data(), v6.s6_addr, 16);
            *family = 6;
        }
        return true;
    }
    return false;
}

bool inNetwork(const AllowedTarget& network, int family, const std::array<uint8_t, 16>& bytes) {
    if (network.family != family) return false;
    int bits = network.prefixLength;
    for (size_t i = 0; bits > 0; ++i, bits -= 8) {
        const uint8_t mask = bits >= 8 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - bits));
        if ((network.bytes[i] & mask) != (bytes[i] & mask)) return false;
    }
    return true;
}

bool validHostName(const std::string& name) {
    if (name.empty() || name.size() > 253) return false;
    for (char c : name) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                        (c >= 'a' && c <= 'z') || c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

bool parseAllowedTarget(const std::string& text, AllowedTarget* target, std::string* error) {
    std::string address = text;
    std::optional<int> prefix;
    if (const size_t slash = text.find('/'); slash != std::string::npos) {
        address = text.substr(0, slash);
        const std::string digits = text.substr(slash + 1);
        if (digits.empty() || digits.size() > 3 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            *error = "'" + text + "': the prefix length must be a number";
            return false;
        }
        prefix = std::stoi(digits);
    }
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    AllowedTarget parsed;
    if (parseAddress(address, &parsed.family, &parsed.bytes)) {
        const bool mapped = parsed.family == 4 && address.find(':') != std::string::npos;
        const int width = parsed.family == 4 ? 32 : 128;
        int length = prefix.value_or(mapped ? 128 : width);
        if (mapped) length -= 96;  // ::ffff:10.0.0.0/104 is 10.0.0.0/8
        if (length < 0 || length > width) {
            *error = "'" + text + "': the prefix length does not fit the address";
            return false;
        }
        parsed.prefixLength = length;
        *target = parsed;
        return true;
    }
    if (prefix || !validHostName(address)) {
        *error = "'" + text + "' is neither an address, a network nor a host name";
        return false;
    }
    parsed.name = address;
    *target = parsed;
    return true;
}

bool targetAllowed(const std::vector<AllowedTarget>& targets, const std::string& host) {
    int family = 0;
    std::array<uint8_t, 16> bytes{};
    const bool isAddress = parseAddress(host, &family, &bytes);
    for (const AllowedTarget& target : targets) {
        if (isAddress ? target.family != 0 && inNetwork(target, family, bytes)
                      : !target.name.empty() && strcasecmp(target.name.c_str(), host.c_str()) == 0)
            return true;
    }
    return false;
}

std::optional<Config> parseConfig(const std::string& text, const std::string& baseDirectory,
                                  std::string* error) {
    json root;
    try {
        root = json::parse(text);
    } catch (const json::parse_error& e) {
        // The byte where reading stopped, never the text around it: it may be
        // a password.
        *error = "not JSON (reading stopped at byte " + std::to_string(e.byte) + ")";
        return std::nullopt;
    } catch (const json::exception&) {
        *error = "not JSON the exporter can read (a number out of range)";
        return std::nullopt;
    }
    if (!root.is_object()) {
        *error = "the configuration must be an object";
        return std::nullopt;
    }
    if (!checkKeys(root, {"modules"}, "the configuration", error)) return std::nullopt;
    if (!root.contains("modules") || !root["modules"].is_object() || root["modules"].empty()) {
        *error = "modules: at least one module is required";
        return std::nullopt;
    }
    Config config;
    for (const auto& [name, node] : root["modules"].items()) {
        if (name.empty() || !validHostName(name)) {
            *error = "modules: a module's name is letters, digits, '-', '_' and '.'";
            return std::nullopt;
        }
        Module module;
        if (!parseModule(node, "modules." + name, baseDirectory, &module, error))
            return std::nullopt;
        config.modules.emplace(name, std::move(module));
    }
    return config;
}

std::optional<Config> loadConfig(const std::string& path, std::string* error) {
    if (!privateEnough(path, error)) return std::nullopt;
    std::string text;
    if (!readFile(path, 1 << 20, &text, error)) return std::nullopt;
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
    std::string why;
    auto config = parseConfig(text, base, &why);
    if (!config) *error = path + ": " + why;
    return config;
}

}  // namespace tvbase::exporter
