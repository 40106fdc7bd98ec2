#include "target.h"

#include <cstdlib>

#include "client/host_port.h"
#include "tvbase_door.h"

namespace tvbase::cli {

namespace {
constexpr const char* kDefaultHost = "localhost";
}  // namespace

bool resolveTarget(const std::optional<std::string>& hostOption,
                   const std::optional<std::string>& portOption, Target* target,
                   std::string* error) {
    std::string hostText = kDefaultHost;
    std::string hostSource;
    if (hostOption) {
        hostText = *hostOption;
        hostSource = "--host";
    } else if (const char* env = std::getenv("TVBASE_HOST"); env != nullptr && *env != '\0') {
        hostText = env;
        hostSource = "$TVBASE_HOST";
    }
    std::optional<uint16_t> hostPort;
    if (!client::splitHostPort(hostText, &target->host, &hostPort, error)) {
        if (!hostSource.empty()) *error = hostSource + " " + *error;
        return false;
    }
    if (portOption) {
        uint16_t value = 0;
        if (!client::parsePort(*portOption, &value)) {
            *error = "--port '" + *portOption + "': the port must be a number from 1 to 65535";
            return false;
        }
        if (hostPort && *hostPort != value) {
            *error = hostSource + " gives port " + std::to_string(*hostPort) + " and --port " +
                     std::to_string(value);
            return false;
        }
        target->port = value;
        target->portSource = "--port";
        target->portGiven = true;
        return true;
    }
    const char* envPort = std::getenv("TVBASE_PORT");
    if (envPort != nullptr && *envPort == '\0') envPort = nullptr;
    if (hostPort) {
        // Two settings at the same level that disagree are refused, as two
        // options are; the command line still overrides the environment.
        if (envPort != nullptr && hostSource == "$TVBASE_HOST") {
            uint16_t value = 0;
            if (!client::parsePort(envPort, &value) || value != *hostPort) {
                *error = "$TVBASE_HOST gives port " + std::to_string(*hostPort) +
                         " and $TVBASE_PORT " + envPort;
                return false;
            }
        }
        target->port = hostPort;
        target->portSource = hostSource;
        target->portGiven = true;
        return true;
    }
    if (const char* env = envPort) {
        uint16_t value = 0;
        if (!client::parsePort(env, &value)) {
            *error = std::string("$TVBASE_PORT '") + env +
                     "': the port must be a number from 1 to 65535";
            return false;
        }
        target->port = value;
        target->portSource = "$TVBASE_PORT";
        target->portGiven = true;
        return true;
    }
    // No port of ours: say which one the library will take, from the same table.
    uint16_t servicePort = 0;
    if (door::servicePort(&servicePort)) {
        target->port = servicePort;
        const char* file = std::getenv("TVBASE_SERVICES_FILE");
        target->portSource =
            std::string("the ") + door::kServiceName + " service" +
            (file != nullptr && *file != '\0' ? std::string(" in $TVBASE_SERVICES_FILE")
                                              : std::string());
    } else {
        target->port = door::kDefaultPort;
        target->portSource = std::string("the default; no ") + door::kServiceName + " service";
    }
    return true;
}

std::string describeTarget(const Target& target) {
    return "host " + (target.host.empty() ? std::string("(the local machine)") : target.host) +
           ", port " + (target.port ? std::to_string(*target.port) : std::string("?")) + " (from " +
           target.portSource + ")";
}

}  // namespace tvbase::cli
