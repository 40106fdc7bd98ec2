#include "config.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "codec.h"
#include "password_check.h"

namespace tvbase::server {

namespace {

using nlohmann::json;

// Throws std::runtime_error, the type Problems::check collects. Being noreturn, it lets callers
// use a value right after the test that guards it.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw std::runtime_error("config: " + where + ": " + what);
}

// Keys beginning with "_" are comments; any other unknown key is a typo. All
// of an object's unknown keys are named at once.
void checkKeys(const json& object, const std::string& where, std::set<std::string> allowed) {
    // Without this test an array would go through the loop with its indices as keys, and the
    // message would name "0" or "1" as unknown keys.
    if (!object.is_object()) fail(where, "must be an object");
    std::string unknown;
    for (const auto& [key, value] : object.items()) {
        if (!key.empty() && key[0] == '_') continue;
        if (!allowed.count(key))
            unknown += std::string(unknown.empty() ? "" : ", ") + "\"" + key + "\"";
    }
    if (!unknown.empty()) fail(where, "unknown key " + unknown);
}

// Every problem of a file is reported at once: each part is checked on its
// own and its error collected, so one typo does not hide the next.
class Problems {
  public:
    // Runs one part and keeps the message of its first failure; the rest of that part is skipped,
    // while the parts after it still run. Calls may be nested: a section runs inside one check and
    // each of its list entries inside another, so a bad entry does not end its section.
    template <typename Check>
    void check(Check&& part) {
        try {
            part();
        } catch (const std::runtime_error& e) {
            // Only std::runtime_error is collected. The JSON library's own exceptions are of
            // another type and would end the whole run, so a part has to test a value's type
            // before it calls get on it.
            messages_.push_back(e.what());
        }
    }
    void add(std::string message) { messages_.push_back(std::move(message)); }
    // Joins the messages with one line each. It has to come after the last check, since messages
    // added later would go unreported.
    void throwIfAny() const {
        if (messages_.empty()) return;
        std::string all;
        for (const std::string& message : messages_) all += (all.empty() ? "" : "\n") + message;
        throw std::runtime_error(all);
    }

  private:
    std::vector<std::string> messages_;
};

// A key twice in one object is refused: the parser would keep the last one
// silently, and the reader of the file may well believe the first.
json parseRefusingDuplicates(const std::string& jsonText, Problems& problems) {
    // Two stacks that grow and shrink together, one level for each object being parsed: the keys
    // already met in it, and the key it was found under. The top-level object has an empty name,
    // because lastKey is still empty when it starts.
    std::vector<std::set<std::string>> open;
    std::vector<std::string> path;
    std::string lastKey;
    const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                open.emplace_back();
                path.push_back(lastKey);
                break;
            case json::parse_event_t::object_end:
                if (!open.empty()) open.pop_back();
                if (!path.empty()) path.pop_back();
                break;
            case json::parse_event_t::key: {
                lastKey = parsed.get<std::string>();
                // The insert fails when the key is already in the innermost open object, so the
                // same key in two different objects is fine. For a second "number" inside
                // "environment" the path is "" and "environment", which gives "environment." and,
                // with its last dot cut off, the message "config: environment: key "number"
                // appears twice".
                if (!open.empty() && !open.back().insert(lastKey).second) {
                    std::string where;
                    for (const std::string& part : path) {
                        if (!part.empty()) where += part + ".";
                    }
                    problems.add("config: " +
                                 (where.empty() ? "top level" : where.substr(0, where.size() - 1)) +
                                 ": key \"" + lastKey + "\" appears twice");
                }
                break;
            }
            default:
                break;
        }
        // True keeps the value in the result. The callback only watches; false would drop the
        // value from the parsed document.
        return true;
    };
    return json::parse(jsonText, watch);
}

// Reads an optional whole number. An absent key gives the fallback unchecked, so a fallback has to
// be in range by itself. A present value is compared as 64 bits before the cast: 300 for a uint8_t
// fails with "must be at most 255" instead of becoming 44. A max given by the caller must fit T,
// or the cast could cut the value.
template <typename T>
T number(const json& object, const char* key, const std::string& where, T fallback,
         uint64_t max = std::numeric_limits<T>::max()) {
    if (!object.contains(key)) return fallback;
    const json& v = object.at(key);
    // The parser stores a plain non-negative number as unsigned; the second half admits a signed
    // value that is not negative. Fractions, 1.0 included, are floating-point values and are
    // refused, and so are texts and null.
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0)) {
        fail(where + "." + key, "must be a whole number of 0 or more");
    }
    const uint64_t n = v.get<uint64_t>();
    if (n > max) fail(where + "." + key, "must be at most " + std::to_string(max));
    return static_cast<T>(n);
}

// Reads a text of at most maxLength bytes, counted as bytes and not characters, so one accented
// letter in UTF-8 takes two or more. An absent key gives an empty text unless it is required. A
// required text may still be empty, so callers that can't accept that test for it themselves.
std::string text(const json& object, const char* key, const std::string& where, size_t maxLength,
                 bool required = false) {
    if (!object.contains(key)) {
        if (required) fail(where + "." + key, "is required");
        return {};
    }
    const json& v = object.at(key);
    if (!v.is_string()) fail(where + "." + key, "must be a text");
    std::string s = v.get<std::string>();
    if (s.size() > maxLength) {
        fail(where + "." + key, "longer than " + std::to_string(maxLength) + " bytes");
    }
    // JSON can carry a NUL as an escape. A text field on the wire ends at its first NUL, so
    // anything after it would be lost.
    if (s.find('\0') != std::string::npos) fail(where + "." + key, "holds a NUL");
    return s;
}

std::array<uint32_t, 10> tenValues(const json& object, const std::string& where) {
    std::array<uint32_t, 10> values{};
    // The array starts as zeros, so an absent list gives ten zeros and a short one is filled up:
    // [5, 6] becomes 5, 6 and eight zeros.
    if (!object.contains("values")) return values;
    const json& list = object.at("values");
    if (!list.is_array() || list.size() > 10) fail(where + ".values", "must be up to 10 numbers");
    for (size_t i = 0; i < list.size(); ++i) {
        // The type test must stay on the left: get on a text would throw an exception that
        // Problems does not collect.
        if (!list[i].is_number_unsigned() || list[i].get<uint64_t>() > 0xFFFFFFFFu) {
            fail(where + ".values[" + std::to_string(i) + "]", "must be a 32-bit unsigned number");
        }
        values[i] = list[i].get<uint32_t>();
    }
    return values;
}

// Reads 16 bytes written as 32 hexadecimal digits, the first pair going into the first byte. An
// absent or empty text leaves the block all zeros. Longer texts are stopped by the limit given to
// text, shorter ones by the size test, so the substr calls below stay within the text.
std::array<uint8_t, 16> block(const json& object, const char* key, const std::string& where) {
    std::array<uint8_t, 16> bytes{};
    const std::string hex = text(object, key, where, 32);
    if (hex.empty()) return bytes;
    if (hex.size() != 32) fail(where + "." + key, "must be 32 hexadecimal digits");
    for (size_t i = 0; i < 16; ++i) {
        const std::string pair = hex.substr(2 * i, 2);
        char* end = nullptr;
        const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
        // Both characters of the pair must have been used: in "1g" the conversion stops after the
        // 1 and the block is refused. For "0a" the value is 10.
        if (end != pair.c_str() + 2) fail(where + "." + key, "must be 32 hexadecimal digits");
        bytes[i] = static_cast<uint8_t>(v);
    }
    return bytes;
}

// Builds one record from its JSON object, with where as the prefix of its messages, for example
// "hostInfo[2].text1". The first bad field throws, so a record gives at most one message per run
// and is not returned half filled.
HostInfoConfig hostInfo(const json& entry, const std::string& where) {
    checkKeys(entry, where,
              {"text1", "value1", "text2", "text3", "ipv4", "ipv6", "value2", "stateBits", "values",
               "block1", "block2", "block3", "group"});
    HostInfoConfig host;
    host.text1 = text(entry, "text1", where, 131, true);
    host.text2 = text(entry, "text2", where, 131);
    host.text3 = text(entry, "text3", where, 131);
    host.value1 = number<uint32_t>(entry, "value1", where, 0);
    host.value2 = number<uint32_t>(entry, "value2", where, 0);
    host.stateBits = number<uint8_t>(entry, "stateBits", where, 0);
    host.values = tenValues(entry, where);
    // 15 is the length of the longest dotted address, 255.255.255.255. An absent or empty text
    // skips the conversion and leaves the field at its default.
    if (const std::string v4 = text(entry, "ipv4", where, 15); !v4.empty()) {
        // inet_pton stores the four bytes in network order, so the field holds the address as it
        // is written, first number first.
        if (inet_pton(AF_INET, v4.c_str(), host.ipv4.data()) != 1) {
            fail(where + ".ipv4", "not an IPv4 address");
        }
    }
    // 45 is the longest text form of an IPv6 address, one that ends in a dotted IPv4 part.
    if (const std::string v6 = text(entry, "ipv6", where, 45); !v6.empty()) {
        if (inet_pton(AF_INET6, v6.c_str(), host.ipv6.data()) != 1) {
            fail(where + ".ipv6", "not an IPv6 address");
        }
    }
    host.block1 = block(entry, "block1", where);
    host.block2 = block(entry, "block2", where);
    host.block3 = block(entry, "block3", where);
    host.group = text(entry, "group", where, 127);
    return host;
}

// Looks a command up by its full name and fails for an unknown one, so callers can use the result
// without a null test. The reference points into the constant command table and stays valid after
// the call.
const CommandInfo& commandNamed(const std::string& name, const std::string& where) {
    const CommandInfo* info = findCommandByName(name);
    if (info == nullptr) fail(where, "unknown command \"" + name + "\" (e.g. CMD_ENVIRONMENT)");
    return *info;
}

// Reads the section into a local object and returns it only when everything in it passed. When
// something fails, the faults already stored in the configuration stay as they were.
FaultConfig faults(const json& object) {
    const std::string where = "faults";
    checkKeys(
        object, where,
        {"statusOverrides", "answerDelayMilliseconds", "closeAfterAnswers", "malformedAnswer"});
    FaultConfig faults;
    // The operator [] of a const json must not be given an absent key, hence the contains test
    // before it. The other section readers keep to the same order.
    if (object.contains("statusOverrides")) {
        const json& overrides = object["statusOverrides"];
        if (!overrides.is_object()) fail(where + ".statusOverrides", "must be an object");
        for (const auto& [name, status] : overrides.items()) {
            const std::string at = where + ".statusOverrides." + name;
            // Each key here has to name a command, so the "_" comments that checkKeys lets through
            // elsewhere are refused inside this object.
            const CommandInfo& info = commandNamed(name, at);
            const uint16_t value = number<uint16_t>(overrides, name.c_str(), at, 0);
            // Zero would pass number, whose only bound is the upper one. The key is known to
            // exist, so a zero here was written in the file and is not the fallback.
            if (value == 0) fail(at, "must be a non-zero status");
            faults.statusOverrides[info.code] = value;
        }
    }
    faults.answerDelayMilliseconds =
        number<unsigned>(object, "answerDelayMilliseconds", where, 0, 600000);
    faults.closeAfterAnswers = number<unsigned>(object, "closeAfterAnswers", where, 0);
    if (object.contains("malformedAnswer")) {
        const json& malformed = object["malformedAnswer"];
        const std::string at = where + ".malformedAnswer";
        checkKeys(malformed, at, {"command", "kind"});
        const CommandInfo& info =
            commandNamed(text(malformed, "command", at, 64, true), at + ".command");
        const std::string kind = text(malformed, "kind", at, 64, true);
        using Malformed = FaultConfig::Malformed;
        const std::pair<const char*, Malformed> kinds[] = {
            {"messageLengthBelowHead", Malformed::messageLengthBelowHead},
            {"bodyOverLimit", Malformed::bodyOverLimit},
            {"endlessList", Malformed::endlessList},
            {"cutHead", Malformed::cutHead}};
        for (const auto& [name, value] : kinds) {
            // A kind that matches no name leaves malformed at none, and the test after the loop
            // turns that into an error.
            if (kind == name) faults.malformed = value;
        }
        if (faults.malformed == Malformed::none) {
            fail(at + ".kind",
                 "must be messageLengthBelowHead, bodyOverLimit, endlessList or cutHead");
        }
        // Only these three commands may be paired with endlessList; the other kinds accept any
        // known command.
        if (faults.malformed == Malformed::endlessList && info.code != CMD_HOST_DEFINITIONS &&
            info.code != CMD_HOST_INFO && info.code != CMD_HOST_INFO_NAMED) {
            fail(at + ".command", "an endless list needs a list command");
        }
        faults.malformedCommand = info.code;
    }
    return faults;
}

}  // namespace

// True for exactly 13 characters out of the 64 in the alphabet. An empty phrase is invalid here,
// so callers for which empty means "not set" test that first.
bool isValidKeyPhrase(const std::string& phrase) {
    static constexpr char kAlphabet[] =
        "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    if (phrase.size() != 13) return false;
    for (char c : phrase) {
        if (c == '\0' || std::string_view(kAlphabet).find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

namespace {

// "at line 3, column 7": where a parse stopped, counted from 1.
std::string positionOf(const std::string& text, size_t byte) {
    // The parser counts the byte it stopped at from 1.
    const size_t end = std::min(byte == 0 ? 0 : byte - 1, text.size());
    size_t line = 1, column = 1;
    for (size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "at line " + std::to_string(line) + ", column " + std::to_string(column);
}

// What makes a directory on the way to the file unsafe, as the check of an
// ssh daemon's strict modes has it; nothing when every one is safe. Both the
// directories of the path as given (where a link may be swapped) and those of
// the file it leads to are checked.
std::optional<std::string> unsafeDirectory(const std::string& path) {
    // Holds the two starting directories. The error_code forms do not throw, so a path that can't
    // be resolved simply adds no start.
    std::vector<std::filesystem::path> starts;
    std::error_code error;
    const std::filesystem::path given = std::filesystem::absolute(path, error);
    if (!error) starts.push_back(given.parent_path());
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    if (!error) starts.push_back(target.parent_path());
    for (const std::filesystem::path& start : starts) {
        // Climbs to the root, which is its own parent and ends the loop after it has been checked
        // too. For /etc/app/server.json the directories are /etc/app, /etc and /. The first one
        // found wanting decides the message.
        for (std::filesystem::path dir = start;; dir = dir.parent_path()) {
            struct stat status {};
            if (::stat(dir.c_str(), &status) == 0) {
                const std::string name = dir.string();
                if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
                    return "directory " + name + " is owned by user " +
                           std::to_string(status.st_uid) +
                           ", neither root nor the server's user; refused";
                }
                // Write permission for group or others is accepted with the sticky bit, as in a
                // /tmp of mode 1777, because there users can't rename or remove files that belong
                // to someone else.
                if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
                    (status.st_mode & S_ISVTX) == 0) {
                    return "directory " + name +
                           " may be changed by other users, who could replace the file; "
                           "refused (fix: chmod go-w " +
                           name + ")";
                }
            }
            if (dir == dir.parent_path()) break;
        }
    }
    return std::nullopt;
}

// Addresses as the server prints its peers (so "::0:1" matches "::1"), an
// IPv4 one also as the mapped address a dual-stack listener sees it as.
std::vector<std::string> relayAddresses(const json& root) {
    std::vector<std::string> out;
    if (!root.contains("trustedRelayAddresses")) return out;
    const json& list = root["trustedRelayAddresses"];
    if (!list.is_array() || list.size() > 256) {
        fail("trustedRelayAddresses", "must be a list of at most 256 addresses");
    }
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string where = "trustedRelayAddresses[" + std::to_string(i) + "]";
        if (!list[i].is_string()) fail(where, "must be a text");
        const std::string given = list[i].get<std::string>();
        char text[INET6_ADDRSTRLEN] = {};
        in_addr v4{};
        in6_addr v6{};
        if (inet_pton(AF_INET, given.c_str(), &v4) == 1) {
            inet_ntop(AF_INET, &v4, text, sizeof text);
            out.push_back(text);
            out.push_back(std::string("::ffff:") + text);
        } else if (inet_pton(AF_INET6, given.c_str(), &v6) == 1) {
            inet_ntop(AF_INET6, &v6, text, sizeof text);
            out.push_back(text);
        } else {
            fail(where, "not an IPv4 or IPv6 address");
        }
    }
    return out;
}

void signOnLimits(const json& root, ServerConfig& config) {
    const std::string top = "top level";
    config.signOnFailuresPerSecond =
        number<unsigned>(root, "signOnFailuresPerSecond", top, 4, 100000);
    if (config.signOnFailuresPerSecond == 0) fail("signOnFailuresPerSecond", "must be at least 1");
    config.signOnFailureBurst = number<unsigned>(root, "signOnFailureBurst", top, 8, 100000);
    config.signOnCheckThreads = number<unsigned>(root, "signOnCheckThreads", top, 0, 256);
    config.signOnGraceSeconds = number<unsigned>(root, "signOnGraceSeconds", top, 120, 86400);
    if (config.signOnGraceSeconds == 0) fail("signOnGraceSeconds", "must be at least 1");
    config.signOnGracePressureSeconds =
        number<unsigned>(root, "signOnGracePressureSeconds", top, 2, 86400);
    config.trustedRelayAddresses = relayAddresses(root);
}

void checkTopKeys(const json& root) {
    checkKeys(root, "top level",
              {"protocolLevel",
               "probeStatus",
               "signOnLevel",
               "requireSignOn",
               "wrappingKeyPhrase",
               "users",
               "environment",
               "webServerInfo",
               "hostDefinitions",
               "hostInfo",
               "idleTimeoutSeconds",
               "maxConnections",
               "firstRequestTimeoutSeconds",
               "maxConnectionsPerAddress",
               "signOnFailureDelayMilliseconds",
               "signOnFailureDelayMaxMilliseconds",
               "maxSignOnFailures",
               "signOnAddressDelayMaxMilliseconds",
               "acceptPauseMilliseconds",
               "unauthenticatedStart",
               "unauthenticatedDropPercent",
               "maxUnauthenticated",
               "penaltyNoRequestSeconds",
               "penaltyMinSeconds",
               "penaltyMaxSeconds",
               "integratedSignOnThreads",
               "signOnFailuresPerSecond",
               "signOnFailureBurst",
               "signOnCheckThreads",
               "signOnGraceSeconds",
               "signOnGracePressureSeconds",
               "trustedRelayAddresses",
               "faults"});
}

void topLevel(const json& root, ServerConfig& config) {
    const std::string top = "top level";
    config.protocolLevel = number<uint16_t>(root, "protocolLevel", top, 206, 32767);
    config.probeStatus = number<uint16_t>(root, "probeStatus", top, 0);
    config.signOnLevel = number<uint16_t>(root, "signOnLevel", top, config.protocolLevel, 32767);
    if (root.contains("requireSignOn")) {
        if (!root["requireSignOn"].is_boolean()) fail("requireSignOn", "must be true or false");
        config.requireSignOn = root["requireSignOn"].get<bool>();
    }
    config.wrappingKeyPhrase = text(root, "wrappingKeyPhrase", top, 64);
    if (!config.wrappingKeyPhrase.empty() && !isValidKeyPhrase(config.wrappingKeyPhrase)) {
        fail("wrappingKeyPhrase", "must be 13 characters of ./0-9A-Za-z");
    }
    config.idleTimeoutSeconds = number<unsigned>(root, "idleTimeoutSeconds", top, 120, 86400);
    if (config.idleTimeoutSeconds == 0) fail("idleTimeoutSeconds", "must be at least 1");
    config.maxConnections = number<unsigned>(root, "maxConnections", top, 1024, 65536);
    if (config.maxConnections == 0) fail("maxConnections", "must be at least 1");
    config.firstRequestTimeoutSeconds =
        number<unsigned>(root, "firstRequestTimeoutSeconds", top, 5, 86400);
    if (config.firstRequestTimeoutSeconds == 0) {
        fail("firstRequestTimeoutSeconds", "must be at least 1");
    }
    config.maxConnectionsPerAddress =
        number<unsigned>(root, "maxConnectionsPerAddress", top, 64, 65536);
    if (config.maxConnectionsPerAddress == 0)
        fail("maxConnectionsPerAddress", "must be at least 1");
    config.signOnFailureDelayMilliseconds =
        number<unsigned>(root, "signOnFailureDelayMilliseconds", top, 250, 60000);
    config.signOnFailureDelayMaxMilliseconds =
        number<unsigned>(root, "signOnFailureDelayMaxMilliseconds", top, 8000, 600000);
    if (config.signOnFailureDelayMaxMilliseconds < config.signOnFailureDelayMilliseconds) {
        fail("signOnFailureDelayMaxMilliseconds",
             "must be at least signOnFailureDelayMilliseconds");
    }
    config.maxSignOnFailures = number<unsigned>(root, "maxSignOnFailures", top, 3, 1000);
    if (config.maxSignOnFailures == 0) fail("maxSignOnFailures", "must be at least 1");
    config.signOnAddressDelayMaxMilliseconds =
        number<unsigned>(root, "signOnAddressDelayMaxMilliseconds", top, 60000, 3600000);
    config.acceptPauseMilliseconds =
        number<unsigned>(root, "acceptPauseMilliseconds", top, 500, 60000);
    if (config.acceptPauseMilliseconds == 0) fail("acceptPauseMilliseconds", "must be at least 1");
    config.unauthenticatedStart = number<unsigned>(root, "unauthenticatedStart", top, 512, 65536);
    config.unauthenticatedDropPercent =
        number<unsigned>(root, "unauthenticatedDropPercent", top, 30, 100);
    config.maxUnauthenticated = number<unsigned>(root, "maxUnauthenticated", top, 896, 65536);
    if (config.unauthenticatedStart > config.maxUnauthenticated) {
        fail("unauthenticatedStart", "must be at most maxUnauthenticated");
    }
    if (config.maxUnauthenticated == 0) fail("maxUnauthenticated", "must be at least 1");
    config.penaltyNoRequestSeconds =
        number<unsigned>(root, "penaltyNoRequestSeconds", top, 1, 3600);
    config.penaltyMinSeconds = number<unsigned>(root, "penaltyMinSeconds", top, 15, 86400);
    config.penaltyMaxSeconds = number<unsigned>(root, "penaltyMaxSeconds", top, 600, 86400);
    if (config.penaltyMaxSeconds < config.penaltyMinSeconds) {
        fail("penaltyMaxSeconds", "must be at least penaltyMinSeconds");
    }
    config.integratedSignOnThreads = number<unsigned>(root, "integratedSignOnThreads", top, 8, 256);
    if (config.integratedSignOnThreads == 0) fail("integratedSignOnThreads", "must be at least 1");
    signOnLimits(root, config);
}

// Adds the accounts to the configuration in file order. An absent list leaves it without users,
// which configWarnings points out. Each entry is checked on its own, so one bad account doesn't
// hide mistakes in the next.
void users(const json& root, ServerConfig& config, Problems& problems) {
    if (root.contains("users")) {
        const json& users = root["users"];
        if (!users.is_array()) fail("users", "must be a list");
        std::set<std::string> seen;
        for (size_t i = 0; i < users.size(); ++i)
            problems.check([&] {
                const std::string where = "users[" + std::to_string(i) + "]";
                checkKeys(
                    users[i], where,
                    {"name", "password", "passwordHash", "extraName", "attribute", "integrated"});
                UserAccount user;
                user.name = text(users[i], "name", where, 32, true);
                if (user.name.empty()) fail(where + ".name", "must not be empty");
                // Names are compared byte by byte, so "OPS" and "ops" are two accounts. The name
                // is recorded before the other fields are checked, so a repeat is reported even
                // when the first entry fails further down.
                if (!seen.insert(user.name).second) fail(where + ".name", "appears twice");
                // The 50-byte password area of the client bounds what can ever arrive.
                const bool hashed = users[i].contains("passwordHash");
                // An account carries one kind of credential. With neither key present the branch
                // for plain passwords runs and reports that password is required.
                if (hashed && users[i].contains("password")) {
                    fail(where + ".password", "give password or passwordHash, not both");
                }
                if (hashed) {
                    user.passwordHash = text(users[i], "passwordHash", where, 512, true);
                    if (!isUsableHash(user.passwordHash)) {
                        fail(where + ".passwordHash",
                             "not a salted hash this system's crypt can check (e.g. \"$y$...\" "
                             "from tvbase-server --hash-password)");
                    }
                } else {
                    user.password = text(users[i], "password", where, 50, true);
                    // Required only means that the key is there; an empty text would get through
                    // text.
                    if (user.password.empty()) fail(where + ".password", "must not be empty");
                }
                user.extraName = text(users[i], "extraName", where, 64);
                user.attribute = number<uint8_t>(users[i], "attribute", where, 0);
                if (users[i].contains("integrated")) {
                    if (!users[i]["integrated"].is_boolean())
                        fail(where + ".integrated", "must be true or false");
                    user.integrated = users[i]["integrated"].get<bool>();
                }
                // Comes last, so an account that failed a check is not added.
                config.users.push_back(std::move(user));
            });
    }
}

// Reads two optional sections and leaves the defaults of an absent one alone. Both run within one
// check, so an error in environment holds back any message about webServerInfo until it is mended.
void environmentAndWeb(const json& root, ServerConfig& config) {
    if (root.contains("environment")) {
        const json& env = root["environment"];
        const std::string where = "environment";
        checkKeys(env, where,
                  {"firstByte", "number", "flagBits", "values", "lastByte", "lastNumber"});
        config.environment.firstByte = number<uint8_t>(env, "firstByte", where, 0);
        config.environment.number = number<uint16_t>(env, "number", where, 0);
        config.environment.flagBits = number<uint8_t>(env, "flagBits", where, 0);
        config.environment.values = tenValues(env, where);
        config.environment.lastByte = number<uint8_t>(env, "lastByte", where, 0);
        config.environment.lastNumber = number<uint16_t>(env, "lastNumber", where, 0);
    }
    if (root.contains("webServerInfo")) {
        const json& web = root["webServerInfo"];
        checkKeys(web, "webServerInfo", {"infoByte", "infoNumber"});
        config.webServer.infoByte = number<uint8_t>(web, "infoByte", "webServerInfo", 0);
        config.webServer.infoNumber = number<uint32_t>(web, "infoNumber", "webServerInfo", 0);
    }
}

// Collects the names in file order. Repeated and empty names are accepted; only type, length and
// NUL bytes are checked.
void hostDefinitions(const json& root, ServerConfig& config, Problems& problems) {
    if (root.contains("hostDefinitions")) {
        const json& names = root["hostDefinitions"];
        // A list of the wrong type or size fails as a whole, before any entry is looked at.
        if (!names.is_array() || names.size() > 32767) {
            fail("hostDefinitions", "must be a list of at most 32767 names");
        }
        for (size_t i = 0; i < names.size(); ++i)
            problems.check([&] {
                const std::string where = "hostDefinitions[" + std::to_string(i) + "]";
                if (!names[i].is_string()) fail(where, "must be a text");
                std::string name = names[i].get<std::string>();
                if (name.size() > 127 || name.find('\0') != std::string::npos) {
                    fail(where, "must be at most 127 bytes without NUL");
                }
                config.hostDefinitions.push_back(std::move(name));
            });
    }
}

// Applies hostInfo to each entry with its index in the message prefix. hostInfo throws before
// push_back runs, so only complete records get into the list.
void hostInfoList(const json& root, ServerConfig& config, Problems& problems) {
    if (root.contains("hostInfo")) {
        const json& hosts = root["hostInfo"];
        if (!hosts.is_array() || hosts.size() > 32767) {
            fail("hostInfo", "must be a list of at most 32767 records");
        }
        for (size_t i = 0; i < hosts.size(); ++i)
            problems.check([&] {
                config.hostInfo.push_back(
                    hostInfo(hosts[i], "hostInfo[" + std::to_string(i) + "]"));
            });
    }
}

}  // namespace

// Parses the text and runs the sections independently of each other, so one run reports mistakes
// from several of them. It returns a configuration only if nothing at all was reported; otherwise
// it throws with all the messages, duplicate keys included.
ServerConfig parseConfig(const std::string& jsonText) {
    json root;
    Problems problems;
    try {
        root = parseRefusingDuplicates(jsonText, problems);
    } catch (const json::parse_error& e) {
        // Where, never what: the file may be one that was never meant to be
        // shown (a link to a secret), and its first token would give it away.
        fail("file", "not valid JSON " + positionOf(jsonText, e.byte));
    }
    // The section readers look keys up in root, so there is nothing to go on with if it is a list
    // or a single value.
    if (!root.is_object()) fail("top level", "must be an object");
    problems.check([&] { checkTopKeys(root); });
    ServerConfig config;
    problems.check([&] { topLevel(root, config); });
    problems.check([&] {
        if (root.contains("faults")) config.faults = faults(root["faults"]);
    });
    problems.check([&] { users(root, config, problems); });
    problems.check([&] { environmentAndWeb(root, config); });
    problems.check([&] { hostDefinitions(root, config, problems); });
    problems.check([&] { hostInfoList(root, config, problems); });
    // Until this point config may lack the parts that failed, so it must not be returned earlier.
    problems.throwIfAny();
    return config;
}

// Opens the file once and makes the checks of type, mode, owner and size on the open descriptor,
// so they concern the very file that is read even if the path is changed meanwhile. Throws
// std::runtime_error for a refused file as well as for bad contents.
ServerConfig loadConfigFile(const std::string& path) {
    auto refuse = [&](const std::string& why) {
        throw std::runtime_error("config: " + path + ": " + why);
    };
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the
    // regular-file test then refuses. O_NOCTTY keeps a terminal from becoming the controlling one,
    // and O_CLOEXEC keeps the descriptor from programs started later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("config: cannot open " + path + ": " + std::strerror(errno));
    // Closes the descriptor on every way out, including the exceptions thrown by refuse and
    // parseConfig.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0) refuse(std::string("cannot stat: ") + std::strerror(errno));
    if (!S_ISREG(status.st_mode)) refuse("not a regular file; refused");
    // Write permission for everyone is refused outright. For the group it is accepted here and
    // leads to a warning in configWarnings.
    if ((status.st_mode & S_IWOTH) != 0) {
        throw std::runtime_error("config: " + path +
                                 " may be changed by any user; refused (fix: chmod o-w " + path +
                                 ")");
    }
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
        refuse("owned by user " + std::to_string(status.st_uid) +
               ", neither root nor the server's user; refused");
    }
    if (status.st_size > static_cast<off_t>(kMaxConfigFileBytes)) {
        refuse("larger than " + std::to_string(kMaxConfigFileBytes >> 20) + " MiB; refused");
    }
    if (std::optional<std::string> unsafe = unsafeDirectory(path)) refuse(*unsafe);
    std::string contents;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // A signal that arrives during the read is no failure; the read is simply tried again. A
        // result of 0 is the end of the file.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) refuse(std::string("cannot read: ") + std::strerror(errno));
        if (n == 0) break;
        contents.append(chunk, static_cast<size_t>(n));
        // Grown since fstat: the cap holds all the same.
        if (contents.size() > kMaxConfigFileBytes) {
            refuse("larger than " + std::to_string(kMaxConfigFileBytes >> 20) + " MiB; refused");
        }
    }
    return parseConfig(contents);
}

// Gathers the hashes of the accounts that have one and stores what standInHash makes of them.
// Accounts with a plain password add nothing, so the list may be empty. It reads config.users, so
// it belongs after loading and again after any change to the accounts.
void prepareForServing(ServerConfig& config) {
    std::vector<std::string> hashes;
    for (const UserAccount& user : config.users) {
        if (!user.passwordHash.empty()) hashes.push_back(user.passwordHash);
    }
    config.standInHash = standInHash(hashes);
}

namespace {

// True when path names a file inside directory, links followed.
bool insideDirectory(const std::string& path, const std::string& directory) {
    if (directory.empty()) return false;
    std::error_code error;
    const std::filesystem::path file = std::filesystem::weakly_canonical(path, error);
    if (error) return false;
    const std::filesystem::path base = std::filesystem::weakly_canonical(directory, error);
    if (error || base.empty()) return false;
    const auto [end, rest] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
    return end == base.end() && rest != file.end();
}

}  // namespace

std::vector<std::string> configWarnings(const std::string& path, const ServerConfig& config,
                                        const std::string& shippedData) {
    std::vector<std::string> warnings;
    struct stat status {};
    bool secrets = !config.wrappingKeyPhrase.empty();
    for (const UserAccount& user : config.users) secrets |= !user.password.empty();
    // A file the package ships is put back as it was by the next upgrade, and
    // its values are known to everyone who has the package: a real server
    // serves a copy of its own.
    const bool shipped = insideDirectory(path, shippedData);
    const std::string copyAdvice =
        "it is the sample shipped with tvbase, its passwords and key phrase demo values; for a "
        "real server copy it (install -m 600 " +
        path +
        " /etc/tvbase/server.json), put your own users and key phrase in the copy and "
        "serve that";
    if (::stat(path.c_str(), &status) == 0) {
        if ((status.st_mode & S_IWGRP) != 0) {
            warnings.push_back(path + " may be changed by its group; " +
                               (shipped ? copyAdvice : "fix: chmod g-w " + path));
        }
        // Read by its group is how a service account is given the file; read
        // by everyone is not.
        if (secrets && (status.st_mode & S_IROTH) != 0) {
            warnings.push_back(
                path + " holds passwords or the key phrase and every user can read it; " +
                (shipped ? copyAdvice
                         : "fix: chmod 600 " + path +
                               " (or o-r, with the server's group owning it)"
                               " (and store passwords as passwordHash, the key phrase in "
                               "$TVBASE_WRAPPING_KEY_PHRASE)"));
        }
    }
    if (config.users.empty()) {
        warnings.push_back("the configuration names no users: every sign-on is refused");
    }
    return warnings;
}

// Takes numeric addresses only; a host name such as "localhost" gives false, since nothing is
// looked up.
bool isLoopbackAddress(const std::string& address) {
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        // ::ffff:127.x.y.z
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

// Lets the environment variable replace the key phrase from the file, so it has to run on the
// configuration after loading. An unset or empty variable changes nothing. A phrase of the wrong
// form throws before the assignment, and the message gives the variable's name but not its value.
void applyEnvironmentOverrides(ServerConfig& config) {
    if (const char* phrase = std::getenv("TVBASE_WRAPPING_KEY_PHRASE"); phrase && *phrase) {
        if (!isValidKeyPhrase(phrase)) {
            throw std::runtime_error(
                "TVBASE_WRAPPING_KEY_PHRASE: must be 13 characters of ./0-9A-Za-z");
        }
        config.wrappingKeyPhrase = phrase;
    }
}

}  // namespace tvbase::server
